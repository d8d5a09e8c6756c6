// Views the window does not show at start live in chunks of their own, read the first time one mounts, so the start
// reads, parses and runs only what its first screen needs.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";

type ExportedComponent<M, K extends keyof M> = M[K] extends ComponentType<infer P> ? ComponentType<P> : never;

/** The component `load`'s module exports as `name`, loaded on its first render (under a Suspense boundary). */
export function lazyView<M, K extends keyof M>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<ExportedComponent<M, K>> {
  return lazy(() => load().then((module) => ({ default: module[name] as ExportedComponent<M, K> })));
}
