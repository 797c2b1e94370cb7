(() => {
__PRELUDE__
  const version = __VERSION__;
  const tags = __TAGS__;
  const selector = __SELECTOR__;
  const partials = __PARTIALS__;
  const finishing = partials !== null;
  const call = finishing ? 'finishRun' : 'run';
  if (!axe || axe.version !== version || typeof axe[call] !== 'function') {
    return JSON.stringify({ error: 'Failed to initialize vendored axe-core ' + version });
  }
  const unscoped = selector !== null ? selectorError(selector) : null;
  if (unscoped !== null) return JSON.stringify({ error: unscoped });
  const options = { resultTypes: ['violations', 'incomplete'] };
__IFRAMES_OFF__
  if (tags.length > 0) options.runOnly = { type: 'tag', values: tags };
  const running = finishing ? axe.finishRun(partials, options) : axe.run(selector !== null ? selector : document, options);
  const entry = (rule) => ({
    id: rule.id,
    impact: rule.impact ?? 'unknown',
    help: rule.help,
    helpUrl: rule.helpUrl,
    tags: rule.tags,
    nodeCount: rule.nodes.length,
    nodes: rule.nodes.slice(0, 10).map((node) => ({
      target: node.target,
      html: (node.html || '').slice(0, 300),
      failureSummary: node.failureSummary || '',
    })),
  });
  return running.then((result) => JSON.stringify({
    url: result.url,
    axeVersion: result.testEngine ? result.testEngine.version : null,
    counts: {
      violations: result.violations.length,
      incomplete: result.incomplete.length,
      passes: result.passes.length,
      inapplicable: result.inapplicable.length,
    },
    violations: result.violations.map(entry),
    incomplete: result.incomplete.map(entry),
  }));
})()
