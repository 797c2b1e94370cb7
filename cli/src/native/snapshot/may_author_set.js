// Whether a source of the page's own may set the CSS property `property` (as
// a sheet spells it) on an element of the document: a style attribute, the
// presentation attribute `attribute` (when given), a rule of one of the
// document's sheets (imported, nested and adopted ones included; a sheet that
// cannot be read may), or an animation. Shadow trees are the caller's to mind.
// With `which` set, it answers instead a selector list that matches each
// element such a source may set it on (and perhaps more: an element counts
// for its pseudo-elements, and a rule's media, support, layer and container
// conditions are taken as met), '' where none may set it, or null where it
// cannot tell: a sheet it cannot read, a rule that sets it inside another
// rule (nested, scoped, a keyframe), a selector relative to a scope, an
// animation of it.
(function (property, attribute, which) {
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
  var key = property.replace(/-([a-z])/g, function (dash, letter) { return letter.toUpperCase(); });
  function animated() {
    return document.getAnimations().some(function (animation) {
      var effect = animation.effect;
      return !!effect && typeof effect.getKeyframes === 'function' &&
        effect.getKeyframes().some(function (frame) { return key in frame; });
    });
  }
  // A style attribute may spell the name with escapes.
  var attributes = '[style*="' + property + '" i], [style*="\\\\"]' + (attribute ? ', [' + attribute + ']' : '');
  var sheets = Array.prototype.slice.call(document.styleSheets).concat(document.adoptedStyleSheets || []);
  if (!which) return !!document.querySelector(attributes) || sheets.some(mayName) || animated();

  // The selectors of the rules that set it, into `found`; false where a rule
  // that sets it is not a plain style rule under conditions.
  var conditions = set(['CSSMediaRule', 'CSSSupportsRule', 'CSSLayerBlockRule', 'CSSContainerRule']);
  function set(words) {
    var s = Object.create(null);
    for (var i = 0; i < words.length; i++) s[words[i]] = true;
    return s;
  }
  function selectors(list, found) {
    for (var i = 0; i < list.length; i++) {
      var rule = list[i];
      var kind = rule instanceof CSSStyleRule ? 'CSSStyleRule' : Object.prototype.toString.call(rule).slice(8, -1);
      if (kind === 'CSSImportRule') {
        if (rule.styleSheet && !sheetSelectors(rule.styleSheet, found)) return false;
      } else if (kind === 'CSSStyleRule') {
        if (rule.style.getPropertyValue(property)) {
          // An element's own matching takes :scope and & for the element.
          if (/:scope|&/i.test(rule.selectorText)) return false;
          found.push(originating(rule.selectorText));
        }
        if (rule.cssRules && named(rule.cssRules)) return false;
      } else if (conditions[kind]) {
        if (!selectors(rule.cssRules, found)) return false;
      } else if (rule.style && rule.style.getPropertyValue(property) || rule.cssRules && named(rule.cssRules)) {
        return false;
      }
    }
    return true;
  }
  function sheetSelectors(sheet, found) {
    var list;
    try {
      list = sheet.cssRules;
    } catch (e) {
      return false;
    }
    return selectors(list, found);
  }
  // A selector list with each selector cut before its pseudo-element (and
  // what follows it), so that it matches the element that has it (or more).
  function originating(text) {
    var out = '', from = 0, cut = false, depth = 0, quote = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (c === '\\') {
        ++i;
      } else if (quote) {
        if (c === quote) quote = '';
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === '(' || c === '[') {
        ++depth;
      } else if (c === ')' || c === ']') {
        --depth;
      } else if (depth === 0 && c === ',') {
        out += (cut ? '' : text.slice(from, i)) + ',';
        from = i + 1;
        cut = false;
      } else if (depth === 0 && !cut && c === ':' && text.charAt(i + 1) === ':') {
        out += originatingCompound(text.slice(from, i));
        cut = true;
      }
    }
    return cut ? out : out + text.slice(from);
  }
  // What stands before a pseudo-element: its element's selector, with `*`
  // after a combinator (a space may also end an escape: both are kept).
  function originatingCompound(kept) {
    if (/^\s*$|[>+~]\s*$/.test(kept)) return kept + '*';
    return /\s$/.test(kept) ? kept + ', ' + kept + ' *' : kept;
  }

  var found = [attributes];
  for (var i = 0; i < sheets.length; i++) if (!sheetSelectors(sheets[i], found)) return null;
  if (animated()) return null;
  if (found.length === 1 && !document.querySelector(attributes)) return '';
  var list = found.join(', ');
  try {
    document.documentElement.matches(list);
  } catch (e) {
    return null;  // a selector cut wrong, or one with a namespace
  }
  return list;
})
