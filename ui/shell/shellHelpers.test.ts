import { expect, test } from "vitest";
import type { ProfileEntry, ProxyEntry } from "./records";
import { browserTypeLabel, parentFolderOf, profileProxyDisplay } from "./shellHelpers";

test.each([
  ["/home/ana/out/2024-05-01/a.png", "/home/ana/out/2024-05-01"],
  ["C:\\Users\\ana\\out\\a.png", "C:\\Users\\ana\\out"],
  ["C:/mixed\\a.png", "C:\\mixed"],
  ["/a.png", null],
  ["a.png", null],
  ["", null],
  ["dir/", "dir"],
])("parentFolderOf(%j) = %j", (path, folder) => {
  expect(parentFolderOf(path)).toBe(folder);
});

const proxies: ProxyEntry[] = [{ id: "px1", name: "Office", server: "10.0.0.2:8080" }];
test.each<[string, Partial<ProfileEntry>, string]>([
  ["saved proxy", { proxyId: "px1", proxy: "1.2.3.4:80" }, "Office (10.0.0.2:8080)"],
  [
    "deleted saved proxy falls back to its own text",
    { proxyId: "gone", proxy: "1.2.3.4:80:user:secret" },
    "1.2.3.4:80",
  ],
  ["host:port:user:password shows host and port", { proxy: "proxy.example:3128:ana:pw" }, "proxy.example:3128"],
  ["no colon shows the whole text", { proxy: "socks-box" }, "socks-box"],
  ["no proxy", { proxy: null }, ""],
])("profileProxyDisplay: %s", (_, profile, expected) => {
  expect(profileProxyDisplay({ id: "p", name: "P", ...profile }, proxies)).toBe(expected);
});

test.each([
  ["camoufox-remote", "Chrome CDP (cũ: Camoufox)"],
  ["zivuzove", "ZivuzOve"],
  ["cloak", "CloakBrowser"],
  ["something-new", "something-new"],
  ["constructor", "constructor"],
])("browserTypeLabel(%j) = %j", (type, label) => {
  expect(browserTypeLabel(type)).toBe(label);
});
