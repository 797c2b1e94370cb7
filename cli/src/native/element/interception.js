// Run on an element with the centres of its content quads ([x, y] each) in
// the viewport of the topmost document the element's frames reach: the
// click point as {x, y}, the covering element as {blocker}, or null.
function (points) {
  var top = this.ownerDocument;
  try {
    while (top.defaultView && top.defaultView.frameElement) top = top.defaultView.frameElement.ownerDocument;
  } catch (e) {}
  return (/*PICK*/)(top, this, points);
}
