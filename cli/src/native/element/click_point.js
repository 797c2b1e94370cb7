// The first of `points` ([x, y] in the viewport of `doc`) at which a click
// reaches `el`, as {x, y}, points inside the viewport tried first; else the
// element covering the first of them, as {blocker}; null without points.
(function (doc, el, points) {
  var view = doc.defaultView;
  var w = view ? view.innerWidth : 0, h = view ? view.innerHeight : 0;
  function shown(p) { return p[0] >= 0 && p[1] >= 0 && p[0] < w && p[1] < h; }
  var ordered = points.filter(shown).concat(points.filter(function (p) { return !shown(p); }));
  var blocker = null;
  for (var i = 0; i < ordered.length; ++i) {
    var covering = (/*BLOCKER*/)(doc, el, ordered[i][0], ordered[i][1]);
    if (covering === null) return {x: ordered[i][0], y: ordered[i][1]};
    if (blocker === null) blocker = covering;
  }
  return blocker === null ? null : {blocker: blocker};
})
