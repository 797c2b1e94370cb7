(() => {
  const read = (name) => {
    const entries = [];
    try {
      const area = window[name];
      for (let i = 0; i < area.length; i++) {
        const key = area.key(i);
        entries.push({ name: key, value: area.getItem(key) });
      }
    } catch (e) {
      return [];
    }
    return entries;
  };
  return { origin: location.origin, localStorage: read('localStorage'), sessionStorage: read('sessionStorage') };
})()
