// The render recorder: counts renders, mounts, time and DOM mutations per
// component name at every commit, with why each render happened, and samples
// the frame rate. Runs in the current document and in every later one.
(() => {
  const hook = window.__REACT_DEVTOOLS_GLOBAL_HOOK__;
  if (!hook || window.__CV_RENDERS_ACTIVE__) return;
  const MAX_COMPONENTS = 200;
  const MAX_CHANGES = 50;
  const COMPONENT_TAGS = new Set([0, 1, 2, 11, 15]);
  const table = new Map();
  const fps = {frames: [], last: 0, rafId: 0};
  window.__CV_RENDERS__ = table;
  window.__CV_RENDERS_FPS__ = fps;
  window.__CV_RENDERS_START__ = performance.now();
  window.__CV_RENDERS_ACTIVE__ = true;
  window.__CV_RENDERS_ORIG_COMMIT__ = hook.onCommitFiberRoot;

  const frame = (time) => {
    if (fps.last > 0) fps.frames.push(time - fps.last);
    fps.last = time;
    fps.rafId = requestAnimationFrame(frame);
  };
  fps.rafId = requestAnimationFrame(frame);

  const summary = (v) => {
    if (v === undefined) return 'undefined';
    if (v === null) return 'null';
    if (typeof v === 'function') return 'fn()';
    if (typeof v === 'string') return v.length <= 60 ? '"' + v + '"' : '"' + v.slice(0, 57) + '..."';
    if (typeof v === 'number' || typeof v === 'boolean') return String(v);
    if (Array.isArray(v)) return 'Array(' + v.length + ')';
    if (typeof v === 'object') {
      try {
        const keys = Object.keys(v);
        return '{' + keys.slice(0, 3).join(', ') + (keys.length > 3 ? ', ...' : '') + '}';
      } catch (e) {
        return '{...}';
      }
    }
    return String(v).slice(0, 40);
  };
  const FORWARD_REF_TAG = 11;
  // A forwardRef's type is a wrapper object: named as React names it.
  const nameOf = (fiber) => {
    const type = fiber.type;
    if (!type || typeof type === 'string') return '';
    if (fiber.tag === FORWARD_REF_TAG && !type.displayName && type.render) {
      const inner = type.render.displayName || type.render.name;
      return inner ? 'ForwardRef(' + inner + ')' : 'ForwardRef';
    }
    return type.displayName || type.name || '';
  };
  const children = (fiber) => {
    const list = [];
    for (let child = fiber.child; child; child = child.sibling) list.push(child);
    return list;
  };
  const changesOf = (fiber, mounted) => {
    if (mounted) return [{type: 'mount'}];
    const prev = fiber.alternate;
    const changes = [];
    if (fiber.memoizedProps !== prev.memoizedProps) {
      const now = fiber.memoizedProps || {};
      const before = prev.memoizedProps || {};
      const keys = Object.keys(now);
      for (const key of Object.keys(before)) if (!keys.includes(key)) keys.push(key);
      for (const key of keys)
        if (key !== 'children' && now[key] !== before[key])
          changes.push({type: 'props', name: key, prev: summary(before[key]), next: summary(now[key])});
    }
    if (fiber.memoizedState !== prev.memoizedState) {
      let now = fiber.memoizedState;
      let before = prev.memoizedState;
      for (let i = 0; now || before; i++) {
        const a = now ? now.memoizedState : undefined;
        const b = before ? before.memoizedState : undefined;
        if (a !== b) changes.push({type: 'state', name: 'hook #' + i, prev: summary(b), next: summary(a)});
        now = now ? now.next : null;
        before = before ? before.next : null;
      }
    }
    let context = fiber.dependencies && fiber.dependencies.firstContext;
    let previous = prev.dependencies && prev.dependencies.firstContext;
    for (; context; context = context.next) {
      if (!previous || context.memoizedValue !== previous.memoizedValue) {
        const c = context.context || {};
        const name = c.displayName || (c.Provider && c.Provider.displayName) || 'unknown';
        changes.push({type: 'context', name, prev: summary(previous ? previous.memoizedValue : undefined),
                      next: summary(context.memoizedValue)});
      }
      previous = previous ? previous.next : null;
    }
    if (changes.length === 0) {
      let parent = fiber.return;
      while (parent && !nameOf(parent)) parent = parent.return;
      changes.push({type: 'parent',
                    name: parent ? nameOf(parent) + (parent.alternate ? '' : ' (mount)') : 'unknown'});
    }
    return changes;
  };
  const record = (fiber, mounted) => {
    if (!COMPONENT_TAGS.has(fiber.tag)) return;
    const name = nameOf(fiber);
    if (!name) return;
    let entry = table.get(name);
    if (!entry) {
      if (table.size >= MAX_COMPONENTS) return;
      entry = {count: 0, mounts: 0, totalTime: 0, selfTime: 0, domMutations: 0, changes: [], _instances: new Set()};
      table.set(name, entry);
    }
    entry.count++;
    if (mounted) entry.mounts++;
    // A fiber and its alternate are one instance.
    if (!entry._instances.has(fiber) && !entry._instances.has(fiber.alternate)) entry._instances.add(fiber);
    const kids = children(fiber);
    if (typeof fiber.actualDuration === 'number') {
      entry.totalTime += fiber.actualDuration;
      let inChildren = 0;
      for (const kid of kids) if (typeof kid.actualDuration === 'number') inChildren += kid.actualDuration;
      entry.selfTime += Math.max(0, fiber.actualDuration - inChildren);
    }
    if (mounted || kids.some((kid) => typeof kid.type === 'string' && (kid.flags & 6) !== 0)) entry.domMutations++;
    for (const change of changesOf(fiber, mounted)) {
      if (entry.changes.length >= MAX_CHANGES) break;
      entry.changes.push(change);
    }
  };
  // React marks a component fiber that ran in a commit; one that bailed out
  // (a memo with equal props) carries no mark.
  const PERFORMED_WORK = 1;
  // Depth first (a fiber, its child subtree, its siblings) over what the
  // commit touched, as React's profiler reads it: a fiber without an
  // alternate is a mount with all below it; a child list the commit left in
  // place (the alternate's own) is skipped, since its fibers and their flags
  // are those of an earlier commit.
  const walk = (top) => {
    const pending = [[top, !top.alternate]];
    while (pending.length) {
      const [fiber, mounted] = pending.pop();
      if (mounted || (fiber.flags & PERFORMED_WORK) !== 0) record(fiber, mounted);
      if (!mounted && fiber.child === fiber.alternate.child) continue;
      const kids = children(fiber);
      for (let i = kids.length - 1; i >= 0; i--) pending.push([kids[i], mounted || !kids[i].alternate]);
    }
  };
  const kept = hook.onCommitFiberRoot;
  hook.onCommitFiberRoot = function (rendererId, root) {
    try {
      if (root && root.current) walk(root.current);
    } catch (e) {
      // a walk that fails part-way keeps what it recorded
    }
    if (typeof kept === 'function') return kept.apply(hook, arguments);
  };
})();
