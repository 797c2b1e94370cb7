// Marks the first element of the document `root` whose explicit `role`
// attribute answers the query (`query.role` in lower case, `query.name` or
// null, `query.exact`): sets `query.marker` to `query.token` on it and
// returns true; false when none does. Implicit roles are not considered. An
// element that is focusable or carries a global ARIA attribute keeps its
// implicit role and does not answer a query for none or presentation.
(root, query) => {
  const VALID_ROLES = new Set([
    'alert', 'alertdialog', 'application', 'article', 'banner', 'blockquote', 'button', 'caption', 'cell',
    'checkbox', 'code', 'columnheader', 'combobox', 'complementary', 'contentinfo', 'definition', 'deletion',
    'dialog', 'directory', 'document', 'emphasis', 'feed', 'figure', 'form', 'generic', 'grid', 'gridcell', 'group',
    'heading', 'img', 'insertion', 'link', 'list', 'listbox', 'listitem', 'log', 'main', 'mark', 'marquee', 'math',
    'meter', 'menu', 'menubar', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'navigation', 'none', 'note',
    'option', 'paragraph', 'presentation', 'progressbar', 'radio', 'radiogroup', 'region', 'row', 'rowgroup',
    'rowheader', 'scrollbar', 'search', 'searchbox', 'separator', 'slider', 'spinbutton', 'status', 'strong',
    'subscript', 'superscript', 'switch', 'tab', 'table', 'tablist', 'tabpanel', 'term', 'textbox', 'time', 'timer',
    'toolbar', 'tooltip', 'tree', 'treegrid', 'treeitem',
  ]);
  const GLOBAL_ARIA = new Set([
    'aria-atomic', 'aria-busy', 'aria-controls', 'aria-current', 'aria-describedby', 'aria-description',
    'aria-details', 'aria-disabled', 'aria-dropeffect', 'aria-errormessage', 'aria-flowto', 'aria-grabbed',
    'aria-haspopup', 'aria-hidden', 'aria-invalid', 'aria-keyshortcuts', 'aria-label', 'aria-labelledby',
    'aria-live', 'aria-owns', 'aria-relevant', 'aria-roledescription',
  ]);
  const norm = (s) => (s || '').replace(/\s+/g, ' ').trim();
  const nameOf = (el) => {
    const labelledby = el.getAttribute('aria-labelledby');
    if (labelledby) {
      const joined = labelledby.trim().split(/\s+/)
        .map((ref) => root.getElementById(ref)?.textContent ?? '').join(' ');
      if (norm(joined)) return joined;
    }
    const label = el.getAttribute('aria-label');
    if (label !== null && norm(label)) return label;
    return el.textContent || '';
  };
  const { role, name, exact } = query;
  const presentational = role === 'none' || role === 'presentation';
  const focusable = (el) => el.tabIndex >= 0 || el.hasAttribute('tabindex');
  const globalAria = (el) => el.getAttributeNames().some((attribute) => GLOBAL_ARIA.has(attribute));
  const named = (el) => {
    if (name === null) return true;
    if (exact) return norm(nameOf(el)) === norm(name);
    return norm(nameOf(el)).toLowerCase().includes(norm(name).toLowerCase());
  };
  for (const el of root.querySelectorAll('[role]')) {
    const tokens = (el.getAttribute('role') || '').trim().toLowerCase().split(/\s+/);
    if (tokens.find((token) => VALID_ROLES.has(token)) !== role) continue;
    if (presentational && (focusable(el) || globalAria(el))) continue;
    if (!named(el)) continue;
    el.setAttribute(query.marker, query.token);
    return true;
  }
  return false;
}
