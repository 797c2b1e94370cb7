// Shows the content that `content-visibility: auto` lets the page skip (off
// screen), so that the accessibility tree holds it: each such element gets a
// mark that a sheet of our own shows. Answers a function that removes the
// marks and the sheet, or null when nothing was skipped. Called with
// may_author_set.js.
(function (mayAuthorSet) {
  var mark = 'data-__cv-shown';
  // Only a declaration sets the property.
  if (!mayAuthorSet('content-visibility')) return null;
  var shown = [];
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; i++)
    if (getComputedStyle(all[i]).contentVisibility === 'auto') shown.push(all[i]);
  if (!shown.length) return null;
  var sheet = new CSSStyleSheet();
  sheet.replaceSync('[' + mark + '] { content-visibility: visible !important; }');
  for (var k = 0; k < shown.length; k++) shown[k].setAttribute(mark, '');
  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  return function () {
    for (var k = 0; k < shown.length; k++) shown[k].removeAttribute(mark);
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter(function (s) { return s !== sheet; });
  };
})
