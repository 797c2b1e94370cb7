(() => {
  const el = document.createElement('script');
  el.textContent = {{VALUE}};
  document.head.appendChild(el);
})()
