// File and image inputs: the chosen items with thumbnails, and the picker (library, upload, URL).
import { useEffect, useRef, useState } from "react";
import { convertFileSrc, errorText } from "../shell/bridge";
import type { LibraryItem } from "../shell/records";
import {
  addToFileList,
  fileItemLabel,
  isWebAddress,
  parseFileList,
  removeFromFileList,
  serializeFileList,
  showsThumbnail,
} from "./fileList";
import { commands } from "../shell/commands";
import { libraryApiBase, librarySrc } from "../library/libraryModel";
import { ALL_FILES_FILTER, imageFilter } from "./flowsApi";
import { Icon } from "./FlowParts";

export const REST_API_FALLBACK_BASE = "http://localhost:3890";

type Accept = "image" | "all";
type Tab = "library" | "upload" | "url";

export interface FilePickerProps {
  accept: Accept;
  multiple?: boolean;
  onPick: (items: string[]) => void;
  onClose: () => void;
}

export function FilePicker({ accept, onPick, onClose }: FilePickerProps) {
  const [tab, setTab] = useState<Tab>("library");
  const [items, setItems] = useState<LibraryItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<string[]>([]);
  const [url, setUrl] = useState("");
  // Where the thumbnails come from: the HTTP API while it serves, with the window's media token; else the asset
  // protocol, which serves the library too.
  const [api, setApi] = useState<{ base: string; serving: boolean }>({ base: "", serving: false });
  const [mediaToken, setMediaToken] = useState("");
  const [browseError, setBrowseError] = useState<string | null>(null);
  const urlRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let alive = true;
    commands
      .listLibraryItems()
      .then((list) => {
        if (alive)
          setItems((Array.isArray(list) ? list : []).filter((i) => accept !== "image" || i.mediaType === "image"));
      })
      .catch(() => undefined)
      .finally(() => alive && setLoading(false));
    commands
      .getRestApiInfo()
      .then(
        (info) => alive && setApi({ base: libraryApiBase(info) || REST_API_FALLBACK_BASE, serving: !!info?.running }),
      )
      .catch(() => alive && setApi({ base: REST_API_FALLBACK_BASE, serving: true }));
    commands
      .getLibraryMediaToken()
      .then((token) => alive && typeof token === "string" && setMediaToken(token))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [accept]);

  useEffect(() => {
    if (tab === "url") urlRef.current?.focus();
  }, [tab]);

  const pick = (list: string[]) => {
    onPick(list);
    onClose();
  };
  const toggle = (path: string) => setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));
  const browse = async () => {
    setBrowseError(null);
    let answer: string | string[] | null;
    try {
      answer = await commands.openDialog({
        title: "Choose file",
        multiple: true,
        filters: [accept === "image" ? imageFilter() : ALL_FILES_FILTER],
      });
    } catch (e) {
      // The web view's own chooser gives bare file names, which a flow cannot open: say so instead.
      setBrowseError(`Could not open the file dialog: ${errorText(e)}`);
      return;
    }
    if (answer === null || answer === undefined || (Array.isArray(answer) && answer.length === 0)) return;
    pick(Array.isArray(answer) ? answer : [answer]);
  };
  const addUrl = () => {
    const text = url.trim();
    if (text) pick([text]);
  };
  const tabs: Array<[Tab, string, string]> = [
    ["library", "photo_library", " Library"],
    ["upload", "upload_file", " Upload"],
    ["url", "add_link", " URL"],
  ];

  return (
    <div className="fpk-overlay" onClick={onClose}>
      <div className="fpk-modal" role="dialog" aria-label="file picker" onClick={(e) => e.stopPropagation()}>
        <div className="fpk-header">
          <span className="fpk-title">{`Choose ${accept === "image" ? "image" : "file"}(s)`}</span>
          <button type="button" className="fpk-close" aria-label="Close" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="fpk-tabs">
          {tabs.map(([key, icon, label]) => (
            <button
              key={key}
              type="button"
              className={`fpk-tab${tab === key ? " active" : ""}`}
              onClick={() => setTab(key)}
            >
              <Icon name={icon} />
              {label}
            </button>
          ))}
        </div>
        <div className="fpk-body">
          {tab === "library" &&
            (loading ? (
              <div className="fpk-hint">Loading…</div>
            ) : items.length === 0 ? (
              <div className="fpk-hint">Library is empty. Run a workflow to generate files.</div>
            ) : (
              <div className="fpk-grid">
                {items.map((item) => {
                  const on = selected.includes(item.path);
                  return (
                    <button
                      key={item.path}
                      type="button"
                      className={`fpk-item${on ? " selected" : ""}`}
                      title={item.fileName}
                      onClick={() => toggle(item.path)}
                    >
                      {item.mediaType === "image" ? (
                        <img
                          className="fpk-thumb"
                          loading="lazy"
                          src={librarySrc(item, api.base, api.serving, convertFileSrc, mediaToken)}
                          alt=""
                        />
                      ) : (
                        <span className="fpk-file-ico">
                          <Icon name="description" />
                        </span>
                      )}
                      <span className="fpk-name">{item.fileName}</span>
                      {on && <Icon name="check_circle" className="fpk-check" />}
                    </button>
                  );
                })}
              </div>
            ))}
          {tab === "upload" && (
            <div className="fpk-upload">
              <p className="fpk-hint">
                {"Select " + "one or more files" + " from your computer. The file path is used directly."}
              </p>
              <button type="button" className="fpk-primary" onClick={() => void browse()}>
                <Icon name="folder_open" />
                {" Browse files…"}
              </button>
              {browseError && <div className="fp-meta-error">{browseError}</div>}
            </div>
          )}
          {tab === "url" && (
            <div className="fpk-url">
              <p className="fpk-hint">Paste a direct file URL (used by fetch / download nodes).</p>
              <div className="fpk-url-row">
                <input
                  ref={urlRef}
                  className="flow-picker-input fpk-url-input"
                  placeholder="https://example.com/picture.png"
                  value={url}
                  onChange={(e) => setUrl(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") addUrl();
                  }}
                />
                <button type="button" className="fpk-primary" disabled={url.trim() === ""} onClick={addUrl}>
                  Add
                </button>
              </div>
            </div>
          )}
        </div>
        {tab === "library" && (
          <div className="fpk-footer">
            <span className="fpk-count">{`${selected.length} selected`}</span>
            <button
              type="button"
              className="fpk-primary"
              disabled={selected.length === 0}
              onClick={() => pick(selected)}
            >
              Use selected
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

function Thumb({ item }: { item: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return null;
  return (
    <img
      className="fp-image-thumb"
      src={isWebAddress(item) ? item : convertFileSrc(item)}
      alt=""
      onError={() => setFailed(true)}
    />
  );
}

export interface MultiFileInputProps {
  name: string;
  kind: "image" | "file";
  value: string;
  onChange: (value: string) => void;
  idPrefix?: string;
}

export function MultiFileInput({ name, kind, value, onChange, idPrefix = "fp-input-" }: MultiFileInputProps) {
  const [open, setOpen] = useState(false);
  const items = parseFileList(value);
  return (
    <div className="fp-image-multi" id={idPrefix + name}>
      {items.length > 0 && (
        <div className="fp-image-list">
          {items.map((item, i) => (
            <div key={`${i}:${item}`} className="fp-image-item">
              {showsThumbnail(kind, item) ? (
                <Thumb item={item} />
              ) : (
                <span className="fp-image-thumb fp-file-ico">
                  <Icon name="description" />
                </span>
              )}
              <span className="fp-image-item-label" title={item}>
                {fileItemLabel(item)}
              </span>
              <button
                type="button"
                className="fp-clear-btn"
                title="Remove"
                aria-label="Remove"
                onClick={() => onChange(serializeFileList(removeFromFileList(items, i)))}
              >
                <Icon name="close" />
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="fp-image-add-row">
        <button type="button" className="fp-browse-btn" title="Library / Upload / URL" onClick={() => setOpen(true)}>
          <Icon name="add" />
          <span>{`Add ${kind === "image" ? "image" : "file"}`}</span>
        </button>
      </div>
      {open && (
        <FilePicker
          accept={kind === "image" ? "image" : "all"}
          multiple
          onPick={(picked) => onChange(serializeFileList(addToFileList(parseFileList(value), picked)))}
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
}
