// Lists the elements that look interactive (pointer cursor, click handler,
// tab index, editable) but have no interactive tag or role. Each one found is
// marked with `marker` = `token` ":" its index in the result. Called with
// may_author_set.js as `mayAuthorSet`.
(function (marker, token, mayAuthorSet) {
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

  // Beside the page's own sources of a cursor, the browser's own sheet gives
  // a pointer only to links (skipped by tag), image map areas and what
  // inherits it from them: any other element that no source of the page's
  // may set it on has its parent's cursor, unless it is in the subtree of a
  // shadow host, whose sheets and slots may change it. An element then needs
  // a look only when it is an area, in such a subtree, has a click handler,
  // carries an attribute read below or may have the cursor set. A closed
  // shadow root cannot be seen: custom elements, where most of them are,
  // count as hosts. Where it cannot be told what the page sets it on, every
  // element gets a look.
  var authored = mayAuthorSet('cursor', 'cursor', true);
  var attributes = '[*|onclick], [*|tabindex], [*|contenteditable], [*|hidden], [*|aria-hidden], area';
  var looked = authored === null ? null : new Set(body.querySelectorAll(attributes + (authored && ', ' + authored)));
  var hostUntil = -1;

  var results = [];
  var all = body.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (looked && i > hostUntil) {
      if (el.shadowRoot || el.localName.indexOf('-') >= 0) hostUntil = i + el.getElementsByTagName('*').length;
      else if (el.onclick == null && !looked.has(el)) continue;
    }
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
