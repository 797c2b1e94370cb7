(() => {
  const el = document.createElement('style');
  el.textContent = {{VALUE}};
  document.head.appendChild(el);
})()
