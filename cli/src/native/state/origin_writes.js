// Writes one origin's saved entries, each [name, value], when the document is
// of that origin: false, with nothing written, in any other document. A
// storage area the document may not use, or an entry it refuses, is passed
// over.
(origin, local, session) => {
  if (location.origin !== origin) return false;
  const put = (name, entries) => {
    let area;
    try {
      area = window[name];
    } catch (e) {
      return;
    }
    for (const [key, value] of entries) {
      try {
        area.setItem(key, value);
      } catch (e) {}
    }
  };
  put('localStorage', local);
  put('sessionStorage', session);
  return true;
}
