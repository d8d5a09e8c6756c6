import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { InputField } from "./RunForm";

afterEach(cleanup);

describe("number input of the run forms", () => {
  it("is a number field that shows the value and stores numbers, an emptied field 0", () => {
    const onChange = vi.fn();
    const { container } = render(
      <InputField
        def={{ name: "limit", typeName: "number", required: true }}
        value={20}
        onChange={onChange}
        idPrefix="fp-input-"
        defaultOptionLabel="—"
      />,
    );
    const field = container.querySelector<HTMLInputElement>("#fp-input-limit")!;
    expect([field.type, field.step, field.value]).toEqual(["number", "any", "20"]);
    fireEvent.change(field, { target: { value: "21" } });
    fireEvent.change(field, { target: { value: "2.5" } });
    fireEvent.change(field, { target: { value: "" } });
    expect(onChange.mock.calls).toEqual([[21], [2.5], [0]]);
    // the emptied field stays empty, although it stores 0
    expect(field.value).toBe("");
  });
});
