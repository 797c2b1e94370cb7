(() => {
  const el = document.querySelector({{SELECTOR}});
  if (!el) return false;
  const rect = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  const opacity = style.opacity === '' ? 1 : Number(style.opacity);
  const visible = rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden' && style.display !== 'none' &&
      (!Number.isFinite(opacity) || opacity > 0);
  if (!visible) return false;
  if (el.matches(':disabled')) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'input' && (el.type || '').toLowerCase() === 'hidden') return false;
  if ((tag === 'input' || tag === 'textarea') && el.readOnly) return false;
  return true;
})()
