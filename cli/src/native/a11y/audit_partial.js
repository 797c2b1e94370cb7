(() => {
__PRELUDE__
  const version = __VERSION__;
  const tags = __TAGS__;
  const selector = __SELECTOR__;
  const frameContext = __FRAME_CONTEXT__;
  if (!axe || axe.version !== version || typeof axe.runPartial !== 'function' || !axe.utils ||
      typeof axe.utils.getFrameContexts !== 'function') {
    return JSON.stringify({ error: 'Failed to initialize vendored axe-core ' + version });
  }
  const unscoped = frameContext === null && selector !== null ? selectorError(selector) : null;
  if (unscoped !== null) return JSON.stringify({ error: unscoped });
  const options = { resultTypes: ['violations', 'incomplete'] };
__IFRAMES_OFF__
  if (tags.length > 0) options.runOnly = { type: 'tag', values: tags };
  const context = frameContext !== null ? frameContext : selector !== null ? selector : document;
  const frameContexts = axe.utils.getFrameContexts(context).map((entry) => entry.frameContext);
  return axe.runPartial(context, options).then((partial) => JSON.stringify({ partial, frameContexts }));
})()
