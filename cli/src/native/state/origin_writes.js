// Writes one origin's saved entries, each [name, value], when the document is
// of that origin: false, with nothing written, in any other document. The
// entries a storage area refuses (or all of an area the document may not
// use) come back as [area, name, the browser's reason].
(origin, local, session) => {
  if (location.origin !== origin) return false;
  const refused = [];
  const reason = (e) => (e && e.name ? `${e.name}: ${e.message}` : String(e));
  const put = (name, entries) => {
    let area;
    try {
      area = window[name];
    } catch (e) {
      for (const [key] of entries) refused.push([name, key, reason(e)]);
      return;
    }
    for (const [key, value] of entries) {
      try {
        area.setItem(key, value);
      } catch (e) {
        refused.push([name, key, reason(e)]);
      }
    }
  };
  put('localStorage', local);
  put('sessionStorage', session);
  return refused;
}
