// Keeps the backend node ids found for the elements made to listen with
// `token` (the links before a walk, page_tree_links.js, or the elements the
// walk marked), [index, id] each, so that the walks of this document know
// them unmarked, and ends their listening; answers how many it kept.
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
