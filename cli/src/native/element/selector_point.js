// The centre of the first match of a selector, scrolled into view when it is
// outside, with the element covering that point (or null).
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
  var x = r.x + r.width / 2, y = r.y + r.height / 2;
  return {x: x, y: y, blocker: (/*BLOCKER*/)(document, el, x, y)};
})()
