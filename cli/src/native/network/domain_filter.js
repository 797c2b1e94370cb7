(function () {
  const allowed = __HOSTS__;

  // Refuses the page's own attempts to reach hosts outside `allowed` through
  // the script APIs, in windows and worker scopes alike. Its source is copied
  // into worker bootstraps, so it uses nothing from outside itself.
  function _corvaneInstallDomainFilter(allowed, baseOverride) {
    'use strict';
    const g = globalThis;
    const marker = Symbol.for('corvane.domainFilter');
    if (g[marker]) return;
    Object.defineProperty(g, marker, { value: true });

    const refuse = (message) => {
      if (typeof DOMException === 'function') return new DOMException(message, 'SecurityError');
      const error = new Error(message);
      error.name = 'SecurityError';
      return error;
    };
    // The checks below throw only their refusals or the URL parser's errors.
    const isRefusal = (error) => !!error && error.name === 'SecurityError';

    const hostAllowed = (host) => {
      host = String(host).toLowerCase();
      for (const entry of allowed) {
        if (entry.startsWith('*.')) {
          const suffix = entry.slice(2);
          if (host === suffix || host.endsWith('.' + suffix)) return true;
        } else if (host === entry) {
          return true;
        }
      }
      return false;
    };
    const base = () => baseOverride || (g.location && g.location.href) || 'about:blank';
    const WEB = ['http:', 'https:', 'ws:', 'wss:'];

    const checkUrl = (api, input) => {
      const url = new URL(String(input), base());
      if (WEB.includes(url.protocol) && !hostAllowed(url.hostname)) throw refuse(api + ' blocked: ' + url.hostname);
      return url.href;
    };
    const checkSocketUrl = (api, input) => {
      const url = new URL(String(input), base());
      if (url.protocol === 'http:') url.protocol = 'ws:';
      else if (url.protocol === 'https:') url.protocol = 'wss:';
      if ((url.protocol === 'ws:' || url.protocol === 'wss:') && !hostAllowed(url.hostname))
        throw refuse(api + ' blocked: ' + url.hostname);
      return url.href;
    };
    const checkWorkerUrl = (api, input) => {
      const url = new URL(String(input), base());
      let host = url.hostname;
      if (url.protocol === 'blob:') {
        host = '';
        try { host = new URL(url.href.slice('blob:'.length)).hostname; } catch (e) {}
      }
      if (host && !hostAllowed(host)) throw refuse(api + ' blocked: ' + host);
      return url.href;
    };

    // The replacement takes the original's place everywhere the page can
    // reach it: as the prototype's constructor and in the chain of statics
    // (the original's own statics are copied, its parent is shared).
    const takePlace = (Original, Replacement) => {
      Replacement.prototype = Original.prototype;
      Object.defineProperty(Original.prototype, 'constructor',
        { value: Replacement, writable: true, configurable: true, enumerable: false });
      for (const key of Reflect.ownKeys(Original)) {
        if (key === 'prototype' || key === 'length' || key === 'name') continue;
        Object.defineProperty(Replacement, key, Object.getOwnPropertyDescriptor(Original, key));
      }
      Object.setPrototypeOf(Replacement, Object.getPrototypeOf(Original));
    };

    // Classes the page constructs: the replacement checks, then builds the
    // browser's own with the checked URL, and shares its prototype.
    const replaceConstructor = (name, check) => {
      const Original = g[name];
      if (typeof Original !== 'function') return;
      const Replacement = function (url, ...rest) {
        if (!new.target) return Original(url, ...rest);
        let checked = url;
        try {
          checked = check(name, url);
        } catch (error) {
          if (isRefusal(error)) throw error;
        }
        return Reflect.construct(Original, [checked, ...rest], new.target);
      };
      takePlace(Original, Replacement);
      g[name] = Replacement;
    };

    // Workers start on a bootstrap that installs this filter in the worker
    // scope first, then loads the real script.
    const bootstraps = new Map();
    const bootstrapUrl = (api, script, module) => {
      const key = api + '\n' + (module ? 'module' : 'classic') + '\n' + script;
      let cached = bootstraps.get(key);
      if (cached) return cached;
      if (typeof g.Blob !== 'function' || !g.URL || typeof g.URL.createObjectURL !== 'function')
        throw refuse(api + ' blocked: worker bootstrap APIs are unavailable');
      const install = '(' + _corvaneInstallDomainFilter.toString() + ')(' + JSON.stringify(allowed) + ', ' +
        JSON.stringify(script) + ');\n';
      const load = module ? 'await import(' + JSON.stringify(script) + ');\n'
        : 'importScripts(' + JSON.stringify(script) + ');\n';
      cached = g.URL.createObjectURL(new g.Blob([install + load], { type: 'application/javascript' }));
      bootstraps.set(key, cached);
      return cached;
    };
    const replaceWorker = (name) => {
      const Original = g[name];
      if (typeof Original !== 'function') return;
      const Replacement = function (script, options) {
        if (!new.target) return Original(script, options);
        const absolute = checkWorkerUrl(name, script);
        const module = !!options && typeof options === 'object' && options.type === 'module';
        const args = options === undefined ? [bootstrapUrl(name, absolute, module)]
          : [bootstrapUrl(name, absolute, module), options];
        return Reflect.construct(Original, args, new.target);
      };
      takePlace(Original, Replacement);
      g[name] = Replacement;
    };
    replaceWorker('Worker');
    replaceWorker('SharedWorker');

    if (typeof g.importScripts === 'function') {
      const load = g.importScripts;
      g.importScripts = function (...urls) {
        const checked = urls.map((url) => {
          try {
            return checkUrl('importScripts', url);
          } catch (error) {
            if (isRefusal(error)) throw error;
            return url;
          }
        });
        return load.apply(this, checked);
      };
    }

    if (typeof g.fetch === 'function') {
      const original = g.fetch;
      g.fetch = function (input, init) {
        try {
          if (typeof input === 'string') {
            input = checkUrl('Fetch', input);
          } else {
            const url = input && typeof input === 'object' && typeof input.url === 'string' ? input.url
              : input instanceof URL ? input.href : String(input);
            checkUrl('Fetch', url);
          }
        } catch (error) {
          if (isRefusal(error)) return Promise.reject(error);
        }
        return original.apply(this, arguments.length > 1 ? [input, init] : [input]);
      };
    }

    if (g.XMLHttpRequest && g.XMLHttpRequest.prototype) {
      const open = g.XMLHttpRequest.prototype.open;
      g.XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        try {
          url = checkUrl('XMLHttpRequest', url);
        } catch (error) {
          if (isRefusal(error)) throw error;
        }
        return open.call(this, method, url, ...rest);
      };
    }

    replaceConstructor('WebSocket', checkSocketUrl);
    replaceConstructor('EventSource', checkUrl);
    replaceConstructor('WebTransport', checkUrl);

    if (g.navigator && typeof g.navigator.sendBeacon === 'function') {
      const beacon = g.navigator.sendBeacon;
      const navigator = g.navigator;
      navigator.sendBeacon = function (url, data) {
        let checked;
        try {
          checked = checkUrl('Beacon', url);
        } catch (error) {
          return false;
        }
        return beacon.call(navigator, checked, data);
      };
    }

    // Peer-to-peer traffic never passes the request interception.
    for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection']) {
      if (!(name in g)) continue;
      const Blocked = function () {
        throw refuse('RTCPeerConnection blocked while domain filtering is active');
      };
      Blocked.prototype = Object.freeze(Object.create(null));
      try {
        Object.defineProperty(g, name, { value: Blocked, writable: false, configurable: false });
      } catch (e) {
        try { g[name] = Blocked; } catch (ignored) {}
      }
    }
  }

  _corvaneInstallDomainFilter(allowed);
})();
