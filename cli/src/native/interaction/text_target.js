// Focuses the element for text. Answers null when it has the focus and takes
// typed text, {whole: type, element} when it is a date or time field (it takes
// its value whole, its parts are the browser's), else {refused, element}:
// "kind" (no text field), "disabled", "readonly" (nothing is focused then),
// "focus" (the focus went elsewhere). `element` describes it ("<input
// type=radio>").
function () {
  var el = this;
  var untyped = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  var whole = ['date', 'datetime-local', 'month', 'time', 'week'];
  var element = el.nodeType === 1 ? el.localName : String(el.nodeName).toLowerCase();
  var input = element === 'input';
  if (input) element += ' type=' + el.type;
  element = '<' + element + '>';
  var field = element === '<textarea>' || (input && untyped.indexOf(el.type) < 0);
  if (!field && !el.isContentEditable) return {refused: 'kind', element: element};
  if (field && el.matches(':disabled')) return {refused: 'disabled', element: element};
  if (field && el.readOnly) return {refused: 'readonly', element: element};
  var root = el.getRootNode();
  function focused() {
    var active = root.activeElement;
    return active === el || (!field && !!active && active.contains(el));
  }
  try { el.focus(); } catch (e) {}
  // The page may have replaced the element's focus(); the browser's own still works.
  if (!focused()) try { HTMLElement.prototype.focus.call(el); } catch (e) {}
  if (!focused()) return {refused: 'focus', element: element};
  return input && whole.indexOf(el.type) >= 0 ? {whole: el.type, element: element} : null;
}
