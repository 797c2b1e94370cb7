new Promise((resolve, reject) => {
  const el = document.createElement('link');
  el.rel = 'stylesheet';
  el.href = {{VALUE}};
  el.onload = () => resolve(true);
  el.onerror = () => reject(new Error('Failed to load stylesheet'));
  document.head.appendChild(el);
})
