(() => {
  // The element a frame entry's selector path names, crossing shadow roots.
  const path = __SELECTOR_PATH__;
  const last = path[path.length - 1];
  if (Array.isArray(last)) {
    let root = document;
    let found = null;
    for (let i = 0; i < last.length; i++) {
      found = root.querySelector(last[i]);
      if (!found) return null;
      if (i < last.length - 1) {
        root = found.shadowRoot;
        if (!root) return null;
      }
    }
    return found;
  }
  if (typeof last === 'string') return document.querySelector(last);
  return null;
})()
