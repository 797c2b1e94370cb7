  // The operations stream: each batch is [renderer id, root id, string table
  // size, the table (length, code points)..., operation records...].
  const recordLength = (ops, i) => {
    const atLeastZero = (v) => (v === -1 ? 0 : v);
    switch (ops[i]) {
      case 1: return ops[i + 2] === 11 ? 7 : 8;
      case 2: case 9: return 2 + ops[i + 1];
      case 3: case 10: return 3 + ops[i + 2];
      case 4: case 7: return 3;
      case 5: return 4;
      case 6: return 1;
      case 8: return 6 + 4 * atLeastZero(ops[i + 5]);
      case 11: return 3 + 4 * atLeastZero(ops[i + 2]);
      case 12: {
        let length = 2;
        for (let entry = 0; entry < ops[i + 1]; entry++) length += 5 + ops[i + length + 4];
        return length;
      }
      case 13: return 2;
      default: return 1;
    }
  };
  // The batch's strings by id; id 0 and ids beyond the table read undefined.
  const stringTable = (ops) => {
    const strings = [undefined];
    for (let i = 3; i < 3 + ops[2]; i += 1 + ops[i]) strings.push(String.fromCodePoint(...ops.slice(i + 1, i + 1 + ops[i])));
    return strings;
  };
  const recordsStart = (ops) => 3 + ops[2];

  // The listing of a renderer: its components (id -> {id, type, name, key,
  // parent, children}) and Suspense boundaries (id -> {id, parentID, name,
  // isSuspended, environments}) as its batches describe them, and the range
  // of ids it has listed.
  const removeComponent = (listed, id, touched) => {
    const top = listed.nodes.get(id);
    if (!top) return;
    touched.add(top.parent);
    const pending = [top];
    while (pending.length) {
      const node = pending.pop();
      listed.nodes.delete(node.id);
      for (const child of node.children) {
        const below = listed.nodes.get(child);
        if (below && below.parent === node.id) pending.push(below);
      }
    }
  };
  const applyBatch = (listed, ops) => {
    const strings = stringTable(ops);
    const text = (id) => strings[id] || null;
    const touched = new Set();  // parents that lost children
    for (let i = recordsStart(ops); i < ops.length; i += recordLength(ops, i)) {
      switch (ops[i]) {
        case 1: {
          const id = ops[i + 1];
          const type = ops[i + 2];
          const node = type === 11 ? {id, type, name: null, key: null, parent: 0, children: []}
            : {id, type, name: text(ops[i + 5]), key: text(ops[i + 6]), parent: ops[i + 3], children: []};
          listed.nodes.set(id, node);
          const parent = listed.nodes.get(node.parent);
          if (parent) parent.children.push(id);
          listed.first = Math.min(listed.first, id);
          listed.last = Math.max(listed.last, id);
          break;
        }
        case 2:
          for (let k = 0; k < ops[i + 1]; k++) removeComponent(listed, ops[i + 2 + k], touched);
          break;
        case 3: {
          const node = listed.nodes.get(ops[i + 1]);
          if (node) node.children = Array.from(ops.slice(i + 3, i + 3 + ops[i + 2]));
          break;
        }
        case 6:
          removeComponent(listed, ops[1], touched);
          break;
        case 8:
          listed.boundaries.set(ops[i + 1], {id: ops[i + 1], parentID: ops[i + 2], name: text(ops[i + 3]),
                                             isSuspended: ops[i + 4] === 1, environments: []});
          break;
        case 9:
          for (let k = 0; k < ops[i + 1]; k++) listed.boundaries.delete(ops[i + 2 + k]);
          break;
        case 12: {
          let at = i + 2;
          for (let entry = 0; entry < ops[i + 1]; entry++) {
            const node = listed.boundaries.get(ops[at]);
            const count = ops[at + 4];
            if (node) {
              node.isSuspended = ops[at + 3] === 1;
              node.environments = [];
              for (let k = 0; k < count; k++) {
                const env = strings[ops[at + 5 + k]];
                if (typeof env === 'string' && !node.environments.includes(env)) node.environments.push(env);
              }
            }
            at += 5 + count;
          }
          break;
        }
      }
    }
    for (const id of touched) {
      const node = listed.nodes.get(id);
      if (node) node.children = node.children.filter((child) => listed.nodes.has(child));
    }
  };
  // The components in tree order: each root (or component whose parent is
  // not listed), then its children in their order, depth first.
  const components = (listed) => {
    const out = [];
    const seen = new Set();
    const walk = (start) => {
      const pending = [start];
      while (pending.length) {
        const node = pending.pop();
        if (seen.has(node.id)) continue;
        seen.add(node.id);
        out.push({id: node.id, type: node.type, name: node.name, key: node.key, parent: node.parent});
        for (let k = node.children.length - 1; k >= 0; k--) {
          const child = listed.nodes.get(node.children[k]);
          if (child && child.parent === node.id) pending.push(child);
        }
      }
    };
    for (const everyOne of [false, true])
      for (const node of listed.nodes.values())
        if (!seen.has(node.id) && (everyOne || !listed.nodes.has(node.parent))) walk(node);
    return out;
  };

  // The listing of the picked renderer. The first in a document asks the
  // renderer for its whole tree (the batches it kept since it attached, or
  // else its tree registered anew), wraps the hook's emit for good and from
  // then on applies every batch the renderer reports, so an id stays that of
  // its component for as long as it is mounted; asking again would register
  // every component anew under new ids. The first answers once the commits
  // of the next 50 ms are in too, later ones at once.
  const listing = () => {
    let listings = hook.__cvListings;
    if (!listings) {
      listings = new Map();
      Object.defineProperty(hook, '__cvListings', {value: listings});
      const kept = hook.emit;
      hook.emit = function (event, payload) {
        const listed = event === 'operations' && payload ? listings.get(payload[0]) : undefined;
        if (listed) {
          try {
            applyBatch(listed, payload);
          } catch (e) {
            // a batch the listing cannot read leaves it as it was
          }
        }
        return kept.apply(hook, arguments);
      };
    }
    const known = listings.get(rendererId);
    if (known) return Promise.resolve(known);
    const listed = {nodes: new Map(), boundaries: new Map(), first: Infinity, last: 0};
    listings.set(rendererId, listed);
    try {
      renderer.flushInitialOperations();
    } catch (e) {
      listings.delete(rendererId);
      return Promise.reject(e);
    }
    return new Promise((resolve) => setTimeout(() => resolve(listed), 50));
  };
