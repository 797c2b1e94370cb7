(() => {
  {{PICK_RI}}
  const hook = __cvReactHook();
  const {renderer} = __cvReactRenderer(hook, 'No React renderer attached - the page has not booted React yet');

  {{OPERATIONS}}

  const decode = (ops) => {
    const strings = stringTable(ops);
    const text = (id) => strings[id] || null;
    const nodes = [];
    for (let i = recordsStart(ops); i < ops.length; i += recordLength(ops, i)) {
      if (ops[i] !== 1) continue;
      const type = ops[i + 2];
      if (type === 11) nodes.push({id: ops[i + 1], type, name: null, key: null, parent: 0});
      else nodes.push({id: ops[i + 1], type, name: text(ops[i + 5]), key: text(ops[i + 6]), parent: ops[i + 3]});
    }
    return nodes;
  };

  return capture().then((batches) => JSON.stringify([].concat(...batches.map(decode))));
})()
