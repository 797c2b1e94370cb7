// Focuses the element for typed text. Answers null when it has the focus and
// takes typed text, else {refused, element}: "kind" (no text field), "focus"
// (the focus went elsewhere); `element` describes it ("<input type=radio>").
function () {
  var el = this;
  var untyped = ['button', 'checkbox', 'color', 'date', 'datetime-local', 'file', 'hidden', 'image', 'month',
                 'radio', 'range', 'reset', 'submit', 'time', 'week'];
  var element = el.nodeType === 1 ? el.localName : String(el.nodeName).toLowerCase();
  var input = element === 'input';
  if (input) element += ' type=' + el.type;
  element = '<' + element + '>';
  var field = element === '<textarea>' || (input && untyped.indexOf(el.type) < 0);
  if (!field && !el.isContentEditable) return {refused: 'kind', element: element};
  var root = el.getRootNode();
  function focused() {
    var active = root.activeElement;
    return active === el || (!field && !!active && active.contains(el));
  }
  try { el.focus(); } catch (e) {}
  // The page may have replaced the element's focus(); the browser's own still works.
  if (!focused()) try { HTMLElement.prototype.focus.call(el); } catch (e) {}
  if (!focused()) return {refused: 'focus', element: element};
  return null;
}
