(() => {
  if (!window.__CV_RENDERS_ACTIVE__) throw new Error('renders recording not active - run `react renders start` first');
  const elapsed = performance.now() - window.__CV_RENDERS_START__;
  const fps = {avg: 0, min: 0, max: 0, drops: 0};
  const record = window.__CV_RENDERS_FPS__;
  if (record) {
    cancelAnimationFrame(record.rafId);
    if (record.frames.length > 0) {
      const rates = record.frames.map((ms) => (ms > 0 ? 1000 / ms : 0));
      fps.avg = Math.round(rates.reduce((a, b) => a + b, 0) / rates.length);
      fps.min = Math.round(rates.reduce((a, b) => Math.min(a, b)));
      fps.max = Math.round(rates.reduce((a, b) => Math.max(a, b)));
      fps.drops = rates.filter((rate) => rate < 30).length;
    }
  }
  const hook = window.__REACT_DEVTOOLS_GLOBAL_HOOK__;
  if (hook) hook.onCommitFiberRoot = window.__CV_RENDERS_ORIG_COMMIT__;
  const table = window.__CV_RENDERS__;
  for (const name of ['__CV_RENDERS__', '__CV_RENDERS_FPS__', '__CV_RENDERS_START__', '__CV_RENDERS_ACTIVE__',
                      '__CV_RENDERS_ORIG_COMMIT__'])
    delete window[name];
  const round2 = (v) => Math.round(v * 100) / 100;
  if (!table)
    return JSON.stringify({elapsed: 0, fps, totalRenders: 0, totalMounts: 0, totalReRenders: 0, totalComponents: 0,
                           components: []});
  const reason = (change) => {
    if (change.type === 'props') return 'props.' + change.name;
    if (change.type === 'state' || change.type === 'context' || change.type === 'parent')
      return change.type + ' (' + change.name + ')';
    return change.type;
  };
  const components = [];
  for (const [name, entry] of table) {
    const changeSummary = {};
    for (const change of entry.changes) changeSummary[reason(change)] = (changeSummary[reason(change)] || 0) + 1;
    components.push({name, count: entry.count, mounts: entry.mounts, reRenders: entry.count - entry.mounts,
                     instanceCount: entry._instances.size, totalTime: round2(entry.totalTime),
                     selfTime: round2(entry.selfTime), domMutations: entry.domMutations, changes: entry.changes,
                     changeSummary});
  }
  components.sort((a, b) => b.totalTime - a.totalTime || b.count - a.count);
  const sum = (key) => components.reduce((total, c) => total + c[key], 0);
  return JSON.stringify({elapsed: round2(elapsed / 1000), fps, totalRenders: sum('count'), totalMounts: sum('mounts'),
                         totalReRenders: sum('reRenders'), totalComponents: components.length, components});
})()
