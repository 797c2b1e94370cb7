(() => {
  const cwv = window.__CV_VITALS__ || {};
  const timing = window.__CV_REACT_TIMING__ || [];
  const nav = performance.getEntriesByType('navigation')[0];
  const ttfb = nav ? Math.round((nav.responseStart - nav.requestStart) * 100) / 100 : null;
  return JSON.stringify({ cwv, timing, ttfb });
})()
