(() => {
  if (typeof globalThis.__corvaneRecordingCursorCleanup === 'function') globalThis.__corvaneRecordingCursorCleanup();
  let host = null;
  let pointer = null;
  let root = null;
  let disposed = false;
  const removers = [];
  const css = `
    * { pointer-events: none; }
    .pointer { position: fixed; left: 0; top: 0; display: none; }
    .pointer.shown { display: block; }
    .pointer svg { width: 28px; height: 28px; transform-origin: 0 0; overflow: visible;
      filter: drop-shadow(0 1px 1px #0008); display: block; }
    .pointer.pressed svg { transform: scale(0.8); }
    .ripple { position: fixed; width: 64px; height: 64px; margin: -32px 0 0 -32px; border-radius: 50%;
      border: 2px solid #60a5fa; background: #60a5fa80; box-sizing: border-box;
      animation: corvane-ripple 0.4s linear forwards; }
    @keyframes corvane-ripple { from { transform: scale(0); opacity: 0.8; } to { transform: scale(1); opacity: 0; } }`;

  const mount = () => {
    if (host || disposed) return;
    const docRoot = document.documentElement;
    if (!docRoot) return;
    host = document.createElement('corvane-recording-cursor');
    host.setAttribute('data-corvane-recording-cursor', '');
    host.setAttribute('aria-hidden', 'true');
    host.setAttribute('inert', '');
    host.style.cssText = 'all: initial !important; position: fixed !important; inset: 0 !important; ' +
      'z-index: 2147483647 !important; pointer-events: none !important; overflow: visible !important; ' +
      'contain: layout style !important;';
    root = host.attachShadow({ mode: 'closed' });
    const style = document.createElement('style');
    style.textContent = css;
    pointer = document.createElement('div');
    pointer.className = 'pointer';
    pointer.innerHTML = '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg">' +
      '<path d="M0 0L14 8.5L7.5 10L4 16Z" fill="white" stroke="black" stroke-width="1.5" stroke-linejoin="round"/></svg>';
    root.append(style, pointer);
    docRoot.appendChild(host);
  };

  const onPointer = (event) => {
    if (!event.isTrusted || event.pointerType !== 'mouse') return;
    mount();
    if (!pointer) return;
    pointer.classList.add('shown');
    pointer.style.transform = `translate(${event.clientX}px, ${event.clientY}px)`;
    pointer.classList.toggle('pressed', event.buttons !== 0);
    if (event.type === 'pointerdown') {
      const ripple = document.createElement('div');
      ripple.className = 'ripple';
      ripple.style.left = `${event.clientX}px`;
      ripple.style.top = `${event.clientY}px`;
      ripple.addEventListener('animationend', () => ripple.remove());
      root.insertBefore(ripple, pointer);
    }
  };
  const onOut = (event) => {
    const related = event.relatedTarget;
    if (pointer && (!related || related instanceof HTMLIFrameElement)) pointer.classList.remove('shown');
  };
  const listen = (target, type, handler) => {
    const options = { capture: true, passive: true };
    target.addEventListener(type, handler, options);
    removers.push(() => target.removeEventListener(type, handler, options));
  };
  for (const type of ['pointermove', 'pointerdown', 'pointerup']) listen(window, type, onPointer);
  listen(window, 'pointerout', onOut);
  listen(document, 'DOMContentLoaded', mount);
  mount();

  // The engine hides the pointer of a document the pointer left without a
  // "pointerout" (into or out of a frame of another process); and asks the
  // top document whether a point is its own or a frame's, hiding the
  // pointer for a frame's.
  const hide = () => { if (pointer) pointer.classList.remove('shown'); };
  globalThis.__corvaneRecordingCursorHide = hide;
  globalThis.__corvaneRecordingCursorOwns = (x, y) => {
    const at = document.elementFromPoint(x, y);
    const owned = !(at instanceof HTMLIFrameElement || at instanceof HTMLFrameElement);
    if (!owned) hide();
    return owned;
  };

  globalThis.__corvaneRecordingCursorCleanup = () => {
    disposed = true;
    for (const remove of removers.splice(0)) remove();
    if (host) host.remove();
    host = pointer = root = null;
    delete globalThis.__corvaneRecordingCursorHide;
    delete globalThis.__corvaneRecordingCursorOwns;
    delete globalThis.__corvaneRecordingCursorCleanup;
  };
})();
