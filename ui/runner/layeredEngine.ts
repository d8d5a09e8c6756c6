// A layered top-to-bottom graph layout of the "dot" kind, written with loops and explicit stacks only, so its depth
// of calls stays the same however long or deep the graph is.

export interface EngineNode {
  id: string;
  width: number;
  height: number;
  cluster?: string; // the cluster the node belongs to; its members are kept side by side in each rank
}

export interface EngineOptions {
  ranksep: number;
  nodesep: number;
  edgesep: number;
  margin: number;
}

export interface EngineResult {
  centres: Map<string, { x: number; y: number }>;
  clusters: Map<string, { x: number; y: number; width: number; height: number }>;
}

interface Vertex {
  width: number;
  height: number;
  cluster: string | null;
  dummy: boolean;
  rank: number;
  order: number;
  x: number;
}

const SWEEPS = 4;
const PLACEMENT_ROUNDS = 8;

/** Lays out `nodes` and `edges` (pairs of node ids; unknown ends and self-loops are ignored) top to bottom. */
export function layeredPositions(
  nodes: readonly EngineNode[],
  edges: readonly (readonly [string, string])[],
  opt: EngineOptions,
): EngineResult {
  const index = new Map<string, number>();
  const vs: Vertex[] = [];
  for (const n of nodes) {
    if (index.has(n.id)) continue;
    index.set(n.id, vs.length);
    vs.push({ width: n.width, height: n.height, cluster: n.cluster ?? null, dummy: false, rank: 0, order: 0, x: 0 });
  }
  const real = vs.length;
  const seen = new Set<string>();
  const pairs: [number, number][] = [];
  for (const [from, to] of edges) {
    const a = index.get(from);
    const b = index.get(to);
    if (a === undefined || b === undefined || a === b || seen.has(`${a}>${b}`)) continue;
    seen.add(`${a}>${b}`);
    pairs.push([a, b]);
  }

  const forward = breakCycles(real, pairs);
  assignRanks(vs, real, forward);
  const { preds, succs } = splitLongEdges(vs, forward);
  const layers = orderLayers(vs, preds, succs);
  placeHorizontally(vs, layers, preds, succs, opt);

  // Vertical: each rank as tall as its tallest node, the nodes centred in it.
  const rankY: number[] = [];
  let top = opt.margin;
  for (const layer of layers) {
    let tallest = 0;
    for (const v of layer) tallest = Math.max(tallest, vs[v].height);
    rankY.push(top + tallest / 2);
    top += tallest + opt.ranksep;
  }

  const clusters = new Map<string, { x0: number; y0: number; x1: number; y1: number }>();
  let minX = Infinity;
  for (let v = 0; v < real; v++) {
    const n = vs[v];
    const y = rankY[n.rank];
    minX = Math.min(minX, n.x - n.width / 2);
    if (n.cluster === null) continue;
    const box = clusters.get(n.cluster) ?? { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    box.x0 = Math.min(box.x0, n.x - n.width / 2);
    box.x1 = Math.max(box.x1, n.x + n.width / 2);
    box.y0 = Math.min(box.y0, y - n.height / 2);
    box.y1 = Math.max(box.y1, y + n.height / 2);
    clusters.set(n.cluster, box);
  }
  const shift = real > 0 ? opt.margin - minX : 0;
  const centres = new Map<string, { x: number; y: number }>();
  for (const [id, v] of index) centres.set(id, { x: vs[v].x + shift, y: rankY[vs[v].rank] });
  const rects = new Map<string, { x: number; y: number; width: number; height: number }>();
  for (const [id, b] of clusters) rects.set(id, { x: b.x0 + shift, y: b.y0, width: b.x1 - b.x0, height: b.y1 - b.y0 });
  return { centres, clusters: rects };
}

// Depth-first search from each vertex in turn, with an explicit stack: an edge back to a vertex still on the path
// is turned round. Answers the edges with every cycle broken.
function breakCycles(count: number, pairs: readonly [number, number][]): [number, number][] {
  const out: number[][] = Array.from({ length: count }, () => []);
  for (const [a, b] of pairs) out[a].push(b);
  const state = new Uint8Array(count); // 0 unvisited, 1 on the path, 2 done
  const reversed = new Set<string>();
  const stack: [number, number][] = [];
  for (let root = 0; root < count; root++) {
    if (state[root] !== 0) continue;
    state[root] = 1;
    stack.push([root, 0]);
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const [v, next] = top;
      if (next >= out[v].length) {
        state[v] = 2;
        stack.pop();
        continue;
      }
      top[1] = next + 1;
      const w = out[v][next];
      if (state[w] === 1) reversed.add(`${v}>${w}`);
      else if (state[w] === 0) {
        state[w] = 1;
        stack.push([w, 0]);
      }
    }
  }
  const result: [number, number][] = [];
  const kept = new Set<string>();
  for (const [a, b] of pairs) {
    const [from, to] = reversed.has(`${a}>${b}`) ? [b, a] : [a, b];
    if (kept.has(`${from}>${to}`)) continue;
    kept.add(`${from}>${to}`);
    result.push([from, to]);
  }
  return result;
}

// Longest path from the sources in topological order, then each source moved down next to its highest successor,
// which shortens its edges as the network simplex ranker would; ranks start at 0.
function assignRanks(vs: Vertex[], count: number, edges: readonly [number, number][]): void {
  const indegree = new Int32Array(count);
  const out: number[][] = Array.from({ length: count }, () => []);
  for (const [a, b] of edges) {
    out[a].push(b);
    indegree[b] += 1;
  }
  const order: number[] = [];
  for (let v = 0; v < count; v++) if (indegree[v] === 0) order.push(v);
  for (let i = 0; i < order.length; i++) {
    const v = order[i];
    for (const w of out[v]) {
      vs[w].rank = Math.max(vs[w].rank, vs[v].rank + 1);
      if (--indegree[w] === 0) order.push(w);
    }
  }
  const hasPred = new Uint8Array(count);
  for (const [, b] of edges) hasPred[b] = 1;
  for (let i = order.length - 1; i >= 0; i--) {
    const v = order[i];
    if (hasPred[v] || out[v].length === 0) continue;
    let lowest = Infinity;
    for (const w of out[v]) lowest = Math.min(lowest, vs[w].rank - 1);
    vs[v].rank = lowest;
  }
  let least = Infinity;
  for (let v = 0; v < count; v++) least = Math.min(least, vs[v].rank);
  for (let v = 0; v < count; v++) vs[v].rank -= least;
}

// Edges that span more than one rank run through a chain of zero-width vertices, one per rank between.
function splitLongEdges(vs: Vertex[], edges: readonly [number, number][]): { preds: number[][]; succs: number[][] } {
  const links: [number, number][] = [];
  for (const [a, b] of edges) {
    const cluster = vs[a].cluster !== null && vs[a].cluster === vs[b].cluster ? vs[a].cluster : null;
    let from = a;
    for (let r = vs[a].rank + 1; r < vs[b].rank; r++) {
      const d = vs.length;
      vs.push({ width: 0, height: 0, cluster, dummy: true, rank: r, order: 0, x: 0 });
      links.push([from, d]);
      from = d;
    }
    links.push([from, b]);
  }
  const preds: number[][] = Array.from({ length: vs.length }, () => []);
  const succs: number[][] = Array.from({ length: vs.length }, () => []);
  for (const [a, b] of links) {
    succs[a].push(b);
    preds[b].push(a);
  }
  return { preds, succs };
}

// Ranks filled in depth-first order from the top, then sweeps that sort each rank by the mean place of its
// neighbours in the rank before, keeping each cluster's members together; the order with the fewest crossings wins.
function orderLayers(vs: Vertex[], preds: number[][], succs: number[][]): number[][] {
  let ranks = 0;
  for (const v of vs) ranks = Math.max(ranks, v.rank + 1);
  const layers: number[][] = Array.from({ length: ranks }, () => []);
  const visited = new Uint8Array(vs.length);
  const starts = vs.map((_, i) => i).sort((a, b) => vs[a].rank - vs[b].rank || a - b);
  const stack: number[] = [];
  for (const s of starts) {
    if (visited[s]) continue;
    stack.push(s);
    while (stack.length > 0) {
      const v = stack.pop() as number;
      if (visited[v]) continue;
      visited[v] = 1;
      layers[vs[v].rank].push(v);
      for (let k = succs[v].length - 1; k >= 0; k--) if (!visited[succs[v][k]]) stack.push(succs[v][k]);
    }
  }
  groupClusters(vs, layers);
  const setOrder = (ls: number[][]) => ls.forEach((layer) => layer.forEach((v, i) => (vs[v].order = i)));
  setOrder(layers);

  let best = layers.map((l) => [...l]);
  let bestCrossings = crossings(vs, layers, succs);
  for (let sweep = 0; sweep < SWEEPS && bestCrossings > 0; sweep++) {
    const down = sweep % 2 === 0;
    for (let k = 1; k < ranks; k++) {
      const r = down ? k : ranks - 1 - k;
      const near = down ? preds : succs;
      const bary = new Map<number, number>();
      for (const v of layers[r]) {
        const ns = near[v];
        bary.set(v, ns.length ? ns.reduce((s, w) => s + vs[w].order, 0) / ns.length : vs[v].order);
      }
      layers[r].sort((a, b) => (bary.get(a) as number) - (bary.get(b) as number) || vs[a].order - vs[b].order);
      layers[r].forEach((v, i) => (vs[v].order = i));
    }
    groupClusters(vs, layers);
    setOrder(layers);
    const c = crossings(vs, layers, succs);
    if (c < bestCrossings) {
      bestCrossings = c;
      best = layers.map((l) => [...l]);
    }
  }
  setOrder(best);
  return best;
}

// Within each rank, the members of a cluster move next to its first member, in their order.
function groupClusters(vs: Vertex[], layers: number[][]): void {
  for (let r = 0; r < layers.length; r++) {
    const layer = layers[r];
    const firstAt = new Map<string, number>();
    layer.forEach((v, i) => {
      const c = vs[v].cluster;
      if (c !== null && !firstAt.has(c)) firstAt.set(c, i);
    });
    if (firstAt.size === 0) continue;
    const key = (v: number, i: number) => {
      const c = vs[v].cluster;
      return c === null ? i : (firstAt.get(c) as number);
    };
    const placed = layer.map((v, i) => ({ v, k: key(v, i), i }));
    placed.sort((a, b) => a.k - b.k || a.i - b.i);
    layers[r] = placed.map((p) => p.v);
  }
}

// Edge crossings between each pair of neighbouring ranks, counted with an accumulator tree.
function crossings(vs: Vertex[], layers: number[][], succs: number[][]): number {
  let total = 0;
  for (let r = 0; r + 1 < layers.length; r++) {
    const south = layers[r + 1].length;
    const ends: number[] = [];
    for (const v of layers[r]) {
      const targets = succs[v].map((w) => vs[w].order).sort((a, b) => a - b);
      for (const t of targets) ends.push(t);
    }
    let size = 1;
    while (size < south) size *= 2;
    const tree = new Int32Array(2 * size);
    for (const end of ends) {
      let at = end + size;
      tree[at] += 1;
      while (at > 1) {
        if (at % 2 === 0) total += tree[at + 1];
        at = Math.floor(at / 2);
        tree[at] += 1;
      }
    }
  }
  return total;
}

// The least distance between the centres of two neighbours in a rank.
function separation(a: Vertex, b: Vertex, opt: EngineOptions, grow: number): number {
  let gap = (a.dummy ? opt.edgesep : opt.nodesep) / 2 + (b.dummy ? opt.edgesep : opt.nodesep) / 2;
  if (a.cluster !== b.cluster) gap += (a.cluster !== null ? grow : 0) + (b.cluster !== null ? grow : 0);
  return a.width / 2 + b.width / 2 + gap;
}

const CLUSTER_GROW = 30;

// Each rank packed left to right, then rounds that pull every vertex towards the mean of its neighbours in the rank
// before (down) or after (up): the pushed-right and pushed-left placements of those wishes, both keeping every
// separation, averaged.
function placeHorizontally(
  vs: Vertex[],
  layers: number[][],
  preds: number[][],
  succs: number[][],
  opt: EngineOptions,
): void {
  for (const layer of layers) {
    let x = 0;
    layer.forEach((v, i) => {
      if (i > 0) x += separation(vs[layer[i - 1]], vs[v], opt, CLUSTER_GROW);
      vs[v].x = x;
    });
  }
  for (let round = 0; round < PLACEMENT_ROUNDS; round++) {
    const down = round % 2 === 0;
    for (let k = 0; k < layers.length; k++) {
      const layer = layers[down ? k : layers.length - 1 - k];
      if (layer.length === 0) continue;
      const near = down ? preds : succs;
      const wish = layer.map((v) => {
        const ns = near[v];
        return ns.length ? ns.reduce((s, w) => s + vs[w].x, 0) / ns.length : vs[v].x;
      });
      const right = [...wish];
      for (let i = 1; i < layer.length; i++) {
        right[i] = Math.max(right[i], right[i - 1] + separation(vs[layer[i - 1]], vs[layer[i]], opt, CLUSTER_GROW));
      }
      const left = [...wish];
      for (let i = layer.length - 2; i >= 0; i--) {
        left[i] = Math.min(left[i], left[i + 1] - separation(vs[layer[i]], vs[layer[i + 1]], opt, CLUSTER_GROW));
      }
      layer.forEach((v, i) => (vs[v].x = (left[i] + right[i]) / 2));
    }
  }
}
