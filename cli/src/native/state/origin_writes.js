// Writes one origin's saved entries, each [name, value], and its databases
// (an `indexedDB` list as Playwright's files hold it: stores created where
// the database is new, records put), when the document is of that origin:
// false, with nothing written, in any other document. What the browser
// refuses (an entry past the quota, all of an area the document may not use,
// a database it will not open or fill, an encoded record) comes back as
// [area, name, the browser's reason].
async (origin, local, session, databases) => {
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

  // An upgrade that a connection elsewhere blocks is given up.
  const opened = (request) =>
    new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error('the database is open elsewhere at an older version'));
    });
  const path = (item) => item.keyPathArray ?? item.keyPath ?? null;
  for (const database of Array.isArray(databases) ? databases : []) {
    try {
      const opening = indexedDB.open(database.name, database.version);
      opening.onupgradeneeded = () => {
        const db = opening.result;
        for (const store of database.stores) {
          if (db.objectStoreNames.contains(store.name)) continue;
          const made = db.createObjectStore(store.name, { keyPath: path(store), autoIncrement: !!store.autoIncrement });
          for (const index of store.indexes || [])
            made.createIndex(index.name, path(index), { unique: !!index.unique, multiEntry: !!index.multiEntry });
        }
      };
      const db = await opened(opening);
      try {
        for (const store of database.stores) {
          const records = (store.records || []).filter((record) => {
            if (!('keyEncoded' in record) && !('valueEncoded' in record)) return true;
            refused.push(['indexedDB', `${database.name}/${store.name}`, 'an encoded record is not written']);
            return false;
          });
          if (!records.length) continue;
          const writing = db.transaction(store.name, 'readwrite');
          const target = writing.objectStore(store.name);
          for (const record of records)
            target.put(record.value, target.keyPath === null && 'key' in record ? record.key : undefined);
          await new Promise((resolve, reject) => {
            writing.oncomplete = resolve;
            writing.onerror = writing.onabort = () => reject(writing.error);
          });
        }
      } finally {
        db.close();
      }
    } catch (e) {
      refused.push(['indexedDB', String(database && database.name), reason(e)]);
    }
  }
  return refused;
}
