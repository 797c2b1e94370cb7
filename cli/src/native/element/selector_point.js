// The click point of the first match of a selector, scrolled into view when
// it is outside: the centre of one of its boxes (one per line of an inline
// element) that a click reaches, as {x, y}, else the covering element as
// {blocker}; null without a match.
(function () {
  var el = /*FIND*/;
  if (!el) return null;
  function inView(r) {
    var h = window.innerHeight || document.documentElement.clientHeight;
    var w = window.innerWidth || document.documentElement.clientWidth;
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < h && r.left < w;
  }
  var r = el.getBoundingClientRect();
  if (!inView(r)) {
    el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
    r = el.getBoundingClientRect();
  }
  var points = [];
  var boxes = el.getClientRects();
  for (var i = 0; i < boxes.length; ++i)
    if (boxes[i].width > 0 && boxes[i].height > 0)
      points.push([boxes[i].x + boxes[i].width / 2, boxes[i].y + boxes[i].height / 2]);
  if (!points.length) points.push([r.x + r.width / 2, r.y + r.height / 2]);
  return (/*PICK*/)(document, el, points);
})()
