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
