// Shows the content that `content-visibility: auto` lets the page skip (off
// screen), so that the accessibility tree holds it: each such element gets a
// mark that a sheet of our own shows. Answers a function that removes the
// marks and the sheet, or null when nothing was skipped.
(function () {
  var mark = 'data-__cv-shown';
  // Only a declaration sets the property: where no style attribute and no
  // rule names it (a sheet that cannot be read may), nothing is skipped.
  function named(list) {
    for (var i = 0; i < list.length; i++) {
      var rule = list[i];
      if (rule.styleSheet && mayName(rule.styleSheet)) return true;
      if (rule.style && rule.style.getPropertyValue('content-visibility')) return true;
      if (rule.cssRules && named(rule.cssRules)) return true;
    }
    return false;
  }
  function mayName(sheet) {
    var list;
    try {
      list = sheet.cssRules;
    } catch (e) {
      return true;
    }
    return named(list);
  }
  var sheets = Array.prototype.slice.call(document.styleSheets).concat(document.adoptedStyleSheets || []);
  if (!document.querySelector('[style*="content-visibility" i]') && !sheets.some(mayName)) return null;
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
})()
