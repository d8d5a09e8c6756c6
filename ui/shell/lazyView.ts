// Views the window does not show at start live in chunks of their own, read the first time one mounts, so the start
// reads, parses and runs only what its first screen needs.
//
// Not React.lazy: a view that suspends shows its Suspense fallback, and React holds back the content that replaces a
// fallback for up to 300 ms, which a local chunk never needs. Here the view draws nothing until its chunk has run,
// then draws at once; a chunk that has run draws on the first render.
import { createElement, useEffect, useReducer, type ComponentType } from "react";

type PropsOf<C> = C extends ComponentType<infer P extends object> ? P : never;

export type LazyView<P> = ComponentType<P> & {
  /** Loads the view's chunk ahead of its first mount. */
  preload: () => void;
};

/** The component `load`'s module exports as `name`, drawn once that module has loaded. */
export function lazyView<M, K extends keyof M, P extends object = PropsOf<M[K]>>(
  load: () => Promise<M>,
  name: K,
): LazyView<P> {
  let component: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const loadOnce = () =>
    (loading ??= load().then(
      (module) => {
        component = module[name] as ComponentType<P>;
      },
      (error: unknown) => {
        loading = null; // the next mount tries again
        throw error;
      },
    ));

  function LazyView(props: P) {
    const [, loaded] = useReducer((n: number) => n + 1, 0);
    const drawn = component;
    // The chunk's request starts with the first render; the effect draws the view once it has run.
    if (!drawn) loadOnce().catch(() => undefined);
    useEffect(() => {
      if (drawn) return;
      let mounted = true;
      loadOnce().then(
        () => mounted && loaded(),
        (error: unknown) => console.error(`cannot load ${String(name)}`, error),
      );
      return () => {
        mounted = false;
      };
    }, [drawn]);
    return drawn ? createElement(drawn, props) : null;
  }
  LazyView.displayName = `lazy(${String(name)})`;
  LazyView.preload = () => void loadOnce().catch(() => undefined);
  return LazyView;
}
