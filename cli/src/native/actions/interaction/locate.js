// Marks the first element of the document `root` that a locator query names:
// sets the attribute `query.marker` to `query.token` on it and returns true;
// false when nothing matches, or when the page cannot run the query (an
// invalid selector).
(root, query) => {
  const { kind, value, exact } = query;
  const mark = (el) => {
    el.setAttribute(query.marker, query.token);
    return true;
  };
  // The first element, in document order, whose attribute equals the value.
  const byAttribute = (selector, name) => {
    for (const el of root.querySelectorAll(selector))
      if (el.getAttribute(name) === value) return mark(el);
    return false;
  };
  const labelText = (s) => !!s && (exact ? s.trim() === value : s.includes(value));
  const byLabel = () => {
    const label = Array.from(root.querySelectorAll('label')).find((l) => labelText(l.textContent));
    if (label) {
      const id = label.getAttribute('for');
      const target = id ? root.getElementById(id) : label.querySelector('input, select, textarea');
      if (target) return mark(target);
    }
    for (const el of root.querySelectorAll('[aria-label]'))
      if (labelText(el.getAttribute('aria-label'))) return mark(el);
    for (const el of root.querySelectorAll('[aria-labelledby]')) {
      const text = el.getAttribute('aria-labelledby').split(/\s+/)
        .map((ref) => root.getElementById(ref)?.textContent ?? '').join(' ');
      if (labelText(text)) return mark(el);
    }
    return false;
  };
  const findText = /*TEXT_SEARCH*/;
  const byText = () => {
    const el = findText(root, value, exact);
    return el ? mark(el) : false;
  };
  const byPosition = () => {
    const els = root.querySelectorAll(query.selector);
    const at = query.index >= 0 ? query.index : els.length + query.index;
    return at >= 0 && at < els.length ? mark(els[at]) : false;
  };
  try {
    switch (kind) {
      case 'nth': return byPosition();
      case 'label': return byLabel();
      case 'placeholder': return byAttribute('input[placeholder], textarea[placeholder]', 'placeholder');
      case 'alttext': return byAttribute('[alt]', 'alt');
      case 'title': return byAttribute('[title]', 'title');
      case 'testid': return byAttribute('[data-testid]', 'data-testid');
      default: return byText();
    }
  } catch (e) {
    return false;
  }
}
