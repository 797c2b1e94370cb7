// Whether the element reads as checked: a checkbox or radio input, an ARIA
// checkable role, the control of its label, or its first checkable input.
function () {
  var el = this;
  var tag = el.tagName;
  if (tag === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio')) return el.checked;
  var roles = ['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio', 'option', 'treeitem'];
  var role = el.getAttribute ? el.getAttribute('role') : null;
  if (role !== null && roles.indexOf(role) >= 0) return el.getAttribute('aria-checked') === 'true';
  var label = tag === 'LABEL' ? el : (el.closest ? el.closest('label') : null);
  if (label && label.control && (label.control.type === 'checkbox' || label.control.type === 'radio')) {
    return label.control.checked;
  }
  var input = el.querySelector ? el.querySelector('input[type="checkbox"], input[type="radio"]') : null;
  if (input) return input.checked;
  return false;
}
