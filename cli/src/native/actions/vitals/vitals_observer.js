(() => {
  if (window.__CV_VITALS_INSTALLED__) return;
  window.__CV_VITALS_INSTALLED__ = true;
  const round2 = (v) => Math.round(v * 100) / 100;
  const vitals = { lcp: null, cls: 0, clsEntries: [], fcp: null, inp: null };
  window.__CV_VITALS__ = vitals;
  const observe = (options, onBatch) => {
    try {
      new PerformanceObserver((list) => onBatch(list.getEntries())).observe(Object.assign({ buffered: true }, options));
    } catch (e) {}
  };
  observe({ type: 'largest-contentful-paint' }, (entries) => {
    const last = entries[entries.length - 1];
    if (!last) return;
    vitals.lcp = {
      startTime: round2(last.startTime),
      size: last.size,
      element: last.element && last.element.tagName ? last.element.tagName.toLowerCase() : null,
      url: last.url || null,
    };
  });
  observe({ type: 'layout-shift' }, (entries) => {
    for (const entry of entries) {
      if (entry.hadRecentInput) continue;
      vitals.cls += entry.value;
      vitals.clsEntries.push({ value: Math.round(entry.value * 10000) / 10000, startTime: round2(entry.startTime) });
    }
  });
  observe({ type: 'paint' }, (entries) => {
    for (const entry of entries) if (entry.name === 'first-contentful-paint') vitals.fcp = round2(entry.startTime);
  });
  observe({ type: 'event', durationThreshold: 40 }, (entries) => {
    let longest = vitals.inp === null ? 0 : vitals.inp;
    for (const entry of entries) longest = Math.max(longest, entry.duration);
    if (longest > 0) vitals.inp = round2(longest);
  });
  const marks = [];
  window.__CV_REACT_TIMING__ = marks;
  const previous = console.timeStamp;
  console.timeStamp = function (...args) {
    if (typeof args[0] === 'string' && args.length >= 3 && typeof args[1] === 'number') {
      marks.push({
        label: args[0], startTime: args[1], endTime: args[2],
        track: args[3] || '', trackGroup: args[4] || '', color: args[5] || '',
      });
    }
    return previous.apply(this, args);
  };
})()
