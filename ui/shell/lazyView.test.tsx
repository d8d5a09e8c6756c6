import { afterEach, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { lazyView } from "./lazyView";

afterEach(cleanup);

function Greeting({ name }: { name: string }) {
  return <p className="greeting">hello {name}</p>;
}

/** A module load that the test settles itself. */
function controlledLoad() {
  let settle: { resolve: (m: { Greeting: typeof Greeting }) => void; reject: (e: unknown) => void } | null = null;
  const load = vi.fn(
    () =>
      new Promise<{ Greeting: typeof Greeting }>((resolve, reject) => {
        settle = { resolve, reject };
      }),
  );
  return { load, settle: () => settle! };
}

test("draws nothing until its chunk has run, then the view with its props at once", async () => {
  const { load, settle } = controlledLoad();
  const View = lazyView(load, "Greeting");
  const { container } = render(<View name="Ann" />);
  expect(container.innerHTML).toBe("");
  expect(load).toHaveBeenCalledTimes(1);
  // No Suspense reveal: the view is there as soon as the module has run, not a throttle later.
  await act(async () => settle().resolve({ Greeting }));
  expect(container.querySelector(".greeting")?.textContent).toBe("hello Ann");
});

test("a preloaded chunk draws on the first render and loads once for every mount", async () => {
  const { load, settle } = controlledLoad();
  const View = lazyView(load, "Greeting");
  View.preload();
  View.preload();
  await act(async () => settle().resolve({ Greeting }));
  const first = render(<View name="Ann" />);
  expect(first.container.textContent).toBe("hello Ann");
  const second = render(<View name="Bo" />);
  expect(second.container.textContent).toBe("hello Bo");
  expect(load).toHaveBeenCalledTimes(1);
});

test("a chunk that failed to load is asked for again by the next mount", async () => {
  const { load, settle } = controlledLoad();
  const View = lazyView(load, "Greeting");
  const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const first = render(<View name="Ann" />);
  await act(async () => settle().reject(new Error("gone")));
  expect(first.container.innerHTML).toBe("");
  expect(error).toHaveBeenCalled();
  first.unmount();
  const second = render(<View name="Ann" />);
  expect(load).toHaveBeenCalledTimes(2);
  await act(async () => settle().resolve({ Greeting }));
  expect(second.container.textContent).toBe("hello Ann");
  error.mockRestore();
});
