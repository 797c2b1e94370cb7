function () {
  const el = this;
  const tag = String(el.tagName || '').toUpperCase();
  if (tag === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio')) {
    el.click();
    return;
  }
  const label = tag === 'LABEL' ? el : el.closest('label');
  if (label && label.tagName === 'LABEL' && label.control) {
    label.control.click();
    return;
  }
  const inner = el.querySelector('input[type="checkbox"], input[type="radio"]');
  if (inner) {
    inner.click();
    return;
  }
  el.click();
}
