new Promise((resolve, reject) => {
  const el = document.createElement('script');
  el.src = {{VALUE}};
  el.onload = () => resolve(true);
  el.onerror = () => reject(new Error('Failed to load script'));
  document.head.appendChild(el);
})
