// Before a walk: each link of the body (an `a` with an `href` and no `role`)
// whose backend node id the world does not know listens in this world to an
// event of the type `token` ":" its index among them, which the browser's
// listing of the world's listeners names with its node's id. They stay in
// the world's `__cvTreeFresh` until page_tree_learn.js keeps the ids found
// and ends their listening (or else the walk does). Answers how many it
// made listen.
(function (token) {
  var known = globalThis.__cvTreeIds || (globalThis.__cvTreeIds = new WeakMap());
  if (globalThis.__cvTreeFresh) globalThis.__cvTreeFresh.unlisten();
  var fresh = [], unheard = function () {};
  var links = document.body ? document.body.querySelectorAll('a[href]:not([role])') : [];
  for (var k = 0; k < links.length; k++) {
    if (known.has(links[k])) continue;
    links[k].addEventListener(token + ':' + fresh.length, unheard);
    fresh.push([fresh.length, links[k]]);
  }
  globalThis.__cvTreeFresh = {token: token, elements: fresh, unlisten: function () {
    for (var k = 0; k < fresh.length; k++) fresh[k][1].removeEventListener(token + ':' + fresh[k][0], unheard);
  }};
  return fresh.length;
})
