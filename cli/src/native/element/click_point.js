// The first of `points` ([x, y] in the viewport of `doc`) at which a click
// reaches `el`, as {x, y}; else the element covering the first point tried,
// as {blocker}; null without points or without a viewport. Only a point
// inside the viewport is reached: the points inside are tried first, then
// each one outside moved to the viewport's nearest edge (a box larger than
// the viewport still has a point there; a line below the fold is hit-tested
// there, not taken on trust).
(function (doc, el, points) {
  var view = doc.defaultView;
  var w = view ? view.innerWidth : 0, h = view ? view.innerHeight : 0;
  if (!(w > 0 && h > 0)) return null;
  function shown(p) { return p[0] >= 0 && p[1] >= 0 && p[0] < w && p[1] < h; }
  function edge(p) { return [Math.min(Math.max(p[0], 0), w - 1), Math.min(Math.max(p[1], 0), h - 1)]; }
  var ordered = points.filter(shown).concat(points.filter(function (p) { return !shown(p); }).map(edge));
  var blocker = null;
  for (var i = 0; i < ordered.length; ++i) {
    var covering = (/*BLOCKER*/)(doc, el, ordered[i][0], ordered[i][1]);
    if (covering === null) return {x: ordered[i][0], y: ordered[i][1]};
    if (blocker === null) blocker = covering;
  }
  return blocker === null ? null : {blocker: blocker};
})
