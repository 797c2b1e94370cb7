// Lists the elements that look interactive (pointer cursor, click handler,
// tab index, editable) but have no interactive tag or role. Each one found is
// marked with `marker` = `token` ":" its index in the result.
(function (marker, token) {
  var body = document.body;
  if (!body) return [];
  function set(words) {
    var s = Object.create(null);
    for (var i = 0; i < words.length; i++) s[words[i]] = true;
    return s;
  }
  var skipTags = set(['a', 'button', 'input', 'select', 'textarea', 'details', 'summary']);
  var skipRoles = set(['button', 'link', 'doc-noteref', 'doc-backlink', 'textbox', 'checkbox', 'radio',
    'combobox', 'listbox', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option', 'searchbox', 'slider',
    'spinbutton', 'switch', 'tab', 'treeitem']);
  function isHidden(el) {
    return el.hasAttribute('hidden') || el.getAttribute('aria-hidden') === 'true';
  }
  for (var up = body; up; up = up.parentElement) if (isHidden(up)) return [];

  function firstChars(text, count) {
    var chars = Array.from(text.slice(0, count * 2));
    return chars.length > count ? chars.slice(0, count).join('') : chars.join('');
  }

  var results = [];
  var all = body.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    // A hidden element's descendants follow it in document order: skip them whole.
    if (isHidden(el)) {
      i += el.getElementsByTagName('*').length;
      continue;
    }
    var tag = el.tagName.toLowerCase();
    if (skipTags[tag]) continue;
    if (skipRoles[(el.getAttribute('role') || '').toLowerCase()]) continue;

    var pointer = getComputedStyle(el).cursor === 'pointer';
    var onClick = el.hasAttribute('onclick') || el.onclick != null;
    var tabIndex = el.getAttribute('tabindex');
    var hasTabIndex = tabIndex !== null && tabIndex !== '-1';
    var editable = el.getAttribute('contenteditable');
    var isEditable = editable === '' || editable === 'true';
    if (!pointer && !onClick && !hasTabIndex && !isEditable) continue;
    if (pointer && !onClick && !hasTabIndex && !isEditable) {
      var parent = el.parentElement;
      if (parent && getComputedStyle(parent).cursor === 'pointer') continue;
    }

    var text = firstChars((el.textContent || '').trim(), 100);
    var rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;

    var hiddenType = null, hiddenChecked = null;
    var input = el.querySelector('input[type="radio"], input[type="checkbox"]');
    if (input) {
      var style = getComputedStyle(input);
      if (style.display === 'none' || style.visibility === 'hidden' || input.hidden) {
        hiddenType = input.type;
        hiddenChecked = input.indeterminate ? 'mixed' : (input.checked ? 'true' : 'false');
      }
    }

    el.setAttribute(marker, token + ':' + results.length);
    results.push({
      text: text, tagName: tag, hasOnClick: onClick, hasCursorPointer: pointer, hasTabIndex: hasTabIndex,
      isEditable: isEditable, hiddenInputType: hiddenType, hiddenInputChecked: hiddenChecked
    });
  }
  return results;
})
