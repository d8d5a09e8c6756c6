// An engine's logo on a 32 by 32 grid; unknown engines and older browser types get the "?" square.
import { useId } from "react";
import { isEngineId } from "./engines";

export interface EngineLogoProps {
  engineId?: string;
  browserType?: string;
  size?: number;
  className?: string;
}

export function EngineLogo({ engineId, browserType, size = 24, className }: EngineLogoProps) {
  const gradient = `cloak-grad-${useId().replace(/:/g, "")}`;
  const engine = engineId ?? (isEngineId(browserType) ? browserType : "unknown");
  let body;
  switch (engine) {
    case "chrome-cdp":
      body = (
        <>
          <path d="M16 16 L16 1 A15 15 0 0 1 28.99 23.5 Z" fill="#EA4335" />
          <path d="M16 16 L28.99 23.5 A15 15 0 0 1 3.01 23.5 Z" fill="#FBBC05" />
          <path d="M16 16 L3.01 23.5 A15 15 0 0 1 16 1 Z" fill="#34A853" />
          <circle cx="16" cy="16" r="9.5" fill="#fff" />
          <circle cx="16" cy="16" r="7.5" fill="#4285F4" />
        </>
      );
      break;
    case "cloak":
      body = (
        <>
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0" stopColor="#4b5563" />
              <stop offset="1" stopColor="#111827" />
            </linearGradient>
          </defs>
          <path d="M16 2 L28 7 V15 C28 23 22.5 28 16 30 C9.5 28 4 23 4 15 V7 Z" fill={`url(#${gradient})`} />
          <rect x="7" y="12" width="18" height="7" rx="3.5" fill="#e5e7eb" opacity="0.92" />
          <circle cx="12" cy="15.5" r="1.8" fill="#111827" />
          <circle cx="20" cy="15.5" r="1.8" fill="#111827" />
        </>
      );
      break;
    case "adspower":
      body = (
        <>
          <rect width="32" height="32" rx="6" fill="#3B55F6" />
          {Array.from({ length: 8 }, (_, i) => (
            <path
              key={i}
              d="M16 16 L16 5 L22 9 Z"
              fill="#fff"
              opacity={i % 2 ? 0.5 : 0.75}
              transform={`rotate(${i * 45} 16 16)`}
            />
          ))}
          <circle cx="16" cy="16" r="3" fill="#fff" />
        </>
      );
      break;
    case "gologin":
      body = (
        <>
          <rect width="32" height="32" rx="8" fill="#00C07F" />
          <circle cx="16" cy="12" r="5" fill="#fff" />
          <path d="M7 26 C7 20 11 18 16 18 C21 18 25 20 25 26 Z" fill="#fff" />
        </>
      );
      break;
    case "multilogin":
      body = (
        <>
          <rect width="32" height="32" rx="8" fill="#1A2B6D" />
          <path d="M8 23 V9 L16 18 L24 9 V23" stroke="#fff" strokeWidth="3" fill="none" strokeLinejoin="round" />
        </>
      );
      break;
    default:
      body = (
        <>
          <rect width="32" height="32" rx="8" fill="#94a3b8" />
          <text x="16" y="21" textAnchor="middle" fontSize="14" fontWeight="bold" fill="#fff">
            ?
          </text>
        </>
      );
  }
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" className={className} data-engine={engine} aria-hidden="true">
      {body}
    </svg>
  );
}
