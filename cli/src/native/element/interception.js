// Run on an element with its click point (x, y) in the viewport of the
// topmost document the element's frames reach: the covering element's
// description, or null.
function (x, y) {
  var top = this.ownerDocument;
  try {
    while (top.defaultView && top.defaultView.frameElement) top = top.defaultView.frameElement.ownerDocument;
  } catch (e) {}
  return (/*BLOCKER*/)(top, this, x, y);
}
