(() => {
  const el = {{ROOT}}.querySelector({{SELECTOR}});
  if (!el) return false;
  const rect = el.getBoundingClientRect();
  const style = {{VIEW}}.getComputedStyle(el);
  return rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
})()
