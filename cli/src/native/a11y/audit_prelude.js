  // Installs the library into the local `axe`; the world's own `window.axe`
  // is put back as it was, whatever happens.
  let axe;
  {
    const previous = Object.getOwnPropertyDescriptor(window, 'axe');
    if (previous && !previous.configurable) {
      throw new Error('Accessibility audit world has a locked axe property');
    }
    Object.defineProperty(window, 'axe', {
      value: undefined,
      writable: true,
      configurable: true,
      enumerable: !!(previous && previous.enumerable),
    });
    try {
      const module = { exports: {} };
      const define = undefined;
      {
__AXE_SOURCE__
      }
      axe = module.exports;
    } finally {
      if (previous) {
        Object.defineProperty(window, 'axe', previous);
      } else {
        delete window.axe;
      }
    }
  }
  // Why a caller's selector cannot scope the audit, or null when it matches.
  const selectorError = (selector) => {
    let found;
    try {
      found = document.querySelector(selector);
    } catch (e) {
      return 'Invalid selector: ' + selector;
    }
    return found ? null : 'No element matches selector: ' + selector;
  };
