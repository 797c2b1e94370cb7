// Whether a source of the page's own may set the CSS property `property` (as
// a sheet spells it) on an element of the document: a style attribute, the
// presentation attribute `attribute` (when given), a rule of one of the
// document's sheets (imported, nested and adopted ones included; a sheet that
// cannot be read may), or an animation. Shadow trees are the caller's to mind.
(function (property, attribute) {
  function named(list) {
    for (var i = 0; i < list.length; i++) {
      var rule = list[i];
      if (rule.styleSheet && mayName(rule.styleSheet)) return true;
      if (rule.style && rule.style.getPropertyValue(property)) return true;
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
  // A style attribute may spell the name with escapes.
  var attributes = '[style*="' + property + '" i], [style*="\\\\"]' + (attribute ? ', [' + attribute + ']' : '');
  if (document.querySelector(attributes)) return true;
  var sheets = Array.prototype.slice.call(document.styleSheets).concat(document.adoptedStyleSheets || []);
  if (sheets.some(mayName)) return true;
  var key = property.replace(/-([a-z])/g, function (dash, letter) { return letter.toUpperCase(); });
  return document.getAnimations().some(function (animation) {
    var effect = animation.effect;
    return !!effect && typeof effect.getKeyframes === 'function' &&
      effect.getKeyframes().some(function (frame) { return key in frame; });
  });
})
