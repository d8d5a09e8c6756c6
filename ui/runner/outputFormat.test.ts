import { describe, expect, it } from "vitest";
import {
  classifyOutput,
  extractHtmlText,
  formatCodeForModal,
  highlightCode,
  highlightJson,
  paramNeedsView,
  safeHttpUrl,
  shortenParam,
  splitLinks,
} from "./outputFormat";

const png600 = "iVBOR" + "A".repeat(595);

describe("classifying output values", () => {
  it.each<[string, unknown, string, string?]>([
    ["a long PNG", png600, "image", `data:image/jpeg;base64,${png600}`],
    ["a short PNG", "iVBOR" + "A".repeat(395), "text"],
    ["a long JPEG", "/9j/" + "B".repeat(600), "image"],
    ["JSON-like text", '{"a": 1}', "json", '{\n  "a": 1\n}'],
    ["broken JSON-like text", "{broken", "text", "{broken"],
    ["a list", [1, "x"], "json", '[\n  1,\n  "x"\n]'],
    ["a number", 42, "text", "42"],
    ["nothing", undefined, "text", ""],
    ["a whole document", "<!doctype html><html><body><p>x</p></body></html>", "code"],
    ["a fragment with a pre", "<div>skip<pre>a &lt; b</pre></div>", "text", "a < b"],
    ["code", "import os\nprint(1)", "code", "import os\nprint(1)"],
    ["code inside a fragment", "<pre>def f():\n  return 1</pre>", "code", "def f():\n  return 1"],
    ["one-line text starting like code", "import this", "text", "import this"],
  ])("%s", (_name, value, kind, shown) => {
    const view = classifyOutput(value);
    expect(view.kind).toBe(kind);
    if (shown !== undefined) expect("src" in view ? view.src : view.text).toBe(shown);
  });
});

describe("highlightJson", () => {
  it("colours keys, strings, numbers, booleans and null, never inside strings", () => {
    const out = highlightJson('{"k": "true 1 <b>", "n": -1.5e3, "b": false, "z": null}');
    expect(out).toBe(
      '{<span class="json-key">"k"</span>: <span class="json-str">"true 1 &lt;b&gt;"</span>, ' +
        '<span class="json-key">"n"</span>: <span class="json-num">-1.5e3</span>, ' +
        '<span class="json-key">"b"</span>: <span class="json-bool">false</span>, ' +
        '<span class="json-key">"z"</span>: <span class="json-null">null</span>}',
    );
  });

  it("keeps escaped quotes inside one string token", () => {
    expect(highlightJson('"a\\"b": 1')).toBe('<span class="json-key">"a\\"b"</span>: <span class="json-num">1</span>');
  });
});

describe("highlightCode", () => {
  it.each<[string, string]>([
    ["print('if')", '<span class="code-fn">print</span>(<span class="code-str">\'if\'</span>)'],
    ['x = "http://a.example/b" # note', 'x = <span class="code-str">"http://a.example/b"</span> # note'],
    ["y = 1 # it's", 'y = <span class="code-num">1</span> <span class="code-comment"># it\'s</span>'],
    [
      "const a2 = b < 3; // done",
      '<span class="code-kw">const</span> a2 = b &lt; <span class="code-num">3</span>; <span class="code-comment">// done</span>',
    ],
    ["return None", '<span class="code-kw">return</span> <span class="code-kw">None</span>'],
  ])("%s", (src, html) => {
    expect(highlightCode(src)).toBe(html);
  });

  it("colours HTML source: tags, attributes, values, comments and the doctype", () => {
    const out = highlightCode('<!DOCTYPE html><a href="/x" data-n=3 hidden><!-- c --></a>');
    expect(out).toBe(
      '<span class="code-kw">&lt;!DOCTYPE html&gt;</span>' +
        '<span class="code-tag-bracket">&lt;</span><span class="code-tag">a</span> ' +
        '<span class="code-attr">href</span>=<span class="code-str">"/x"</span> ' +
        '<span class="code-attr">data-n</span>=<span class="code-num">3</span> <span class="code-attr">hidden</span>' +
        '<span class="code-tag-bracket">&gt;</span><span class="code-comment">&lt;!-- c --&gt;</span>' +
        '<span class="code-tag-bracket">&lt;/</span><span class="code-tag">a</span><span class="code-tag-bracket">&gt;</span>',
    );
  });

  it("never lets source text through as markup", () => {
    for (const src of ["<img src=x onerror=alert(1)>", 'a = "<script>"', '{"<b>": "</b>"}']) {
      const out = highlightCode(src) + highlightJson(src);
      expect(out.replace(/<\/?span[^>]*>/g, "")).not.toMatch(/[<>]/);
    }
  });
});

describe("extractHtmlText", () => {
  it.each<[string, string]>([
    ["<div><nav>menu</nav><pre>x &amp;lt; y</pre><code>no</code></div>", "x < y"],
    ["<p>one</p><code>a&nbsp;b</code>", "a b"],
    [
      "<header>Top</header><h1>Title</h1><p>Body<br>line</p><button>Buy</button><footer>f</footer>",
      "Title\nBody\nline",
    ],
    ["<div>a</div>\n\n\n<div>b</div>", "a\n\nb"],
    ["<pre></pre><p>rest</p>", "rest"],
    ["<span>&quot;q&quot; &#39;s&#39;</span>", "\"q\" 's'"],
  ])("%s", (html, text) => {
    expect(extractHtmlText(html)).toBe(text);
  });
});

describe("formatCodeForModal", () => {
  it.each<[string, string]>([
    ["a();b()", "a();\nb()"],
    ["function f(a, b){ return a; }", "function f(a,\n  b){\n  return a;\n\n}"],
    ["x;;  ;y", "x;\n;\n;\ny"],
    ["f(1, 2)", "f(1, 2)"],
  ])("%s", (src, out) => {
    expect(formatCodeForModal(src)).toBe(out);
  });
});

describe("parameters", () => {
  it.each<[unknown, unknown, boolean]>([
    ["x".repeat(80), "x".repeat(80), false],
    ["x".repeat(81), "x".repeat(60) + "…", true],
    [Array(30).fill("abc"), Array(30).fill("abc").join(",").slice(0, 60) + "…", false],
    [{ long: "x".repeat(200) }, { long: "x".repeat(200) }, false],
    [12, 12, false],
  ])("%j shows as %j", (value, shown, view) => {
    expect(shortenParam(value)).toEqual(shown);
    expect(paramNeedsView(value)).toBe(view);
  });
});

describe("links from outputs", () => {
  it.each<[string, string | null]>([
    ["https://a.example/x?y=1", "https://a.example/x?y=1"],
    ["http://a.example", "http://a.example/"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["data:text/html,<b>", null],
    ["not a url", null],
  ])("%s opens as %s", (text, href) => {
    expect(safeHttpUrl(text)).toBe(href);
  });

  it("links only http and https addresses inside text", () => {
    expect(splitLinks("see https://a.example/p, or javascript:alert(1).")).toEqual([
      { text: "see " },
      { text: "https://a.example/p", href: "https://a.example/p" },
      { text: ", or javascript:alert(1)." },
    ]);
  });
});
