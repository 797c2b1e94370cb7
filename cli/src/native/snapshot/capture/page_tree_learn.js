// Keeps the backend node ids that the document snapshot gave the elements
// the last walk (`token`) marked, [record index, id] each, so that the next
// walk of this document knows them unmarked, and ends their listening;
// answers how many it kept.
(function (token, pairs) {
  var fresh = globalThis.__cvTreeFresh, known = globalThis.__cvTreeIds;
  globalThis.__cvTreeFresh = null;
  if (fresh) fresh.unlisten();
  if (!fresh || fresh.token !== token || !known) return 0;
  var marked = new Map(fresh.elements), kept = 0;
  for (var i = 0; i < pairs.length; i++) {
    var el = marked.get(pairs[i][0]);
    if (el) {
      known.set(el, pairs[i][1]);
      ++kept;
    }
  }
  return kept;
})
