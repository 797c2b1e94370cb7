((requested) => {
  const before = location.href;
  const target = new URL(requested, before).href;
  if (target === before) return before;
  const router = window.next && typeof window.next === 'object' ? window.next.router : null;
  if (router && typeof router.push === 'function') {
    try {
      router.push(requested);
      return location.href;
    } catch (e) {}
  }
  history.pushState(null, '', target);
  try { window.dispatchEvent(new PopStateEvent('popstate', { state: null })); } catch (e) {}
  try { window.dispatchEvent(new Event('navigate')); } catch (e) {}
  return location.href;
})({{URL}})
