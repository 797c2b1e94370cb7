(() => {
  const el = {{ROOT}}.querySelector({{SELECTOR}});
  if (!el) return true;
  const style = {{VIEW}}.getComputedStyle(el);
  return style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0;
})()
