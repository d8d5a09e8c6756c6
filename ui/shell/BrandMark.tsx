/** The product's brand mark: an amber bee in a 512-unit square. */
export function BrandMark({ size = 30 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 512 512" role="img" aria-label="Zodedaz">
      <ellipse
        cx="170"
        cy="190"
        rx="92"
        ry="62"
        transform="rotate(-28 170 190)"
        fill="#F3C356"
        stroke="#C0851C"
        strokeWidth="18"
      />
      <ellipse
        cx="342"
        cy="190"
        rx="92"
        ry="62"
        transform="rotate(28 342 190)"
        fill="#F3C356"
        stroke="#C0851C"
        strokeWidth="18"
      />
      <ellipse cx="256" cy="300" rx="104" ry="150" fill="#C0851C" />
      <path d="M160 262h192M154 318h204M172 374h168" stroke="#ffffff" strokeWidth="22" strokeLinecap="round" />
      <circle cx="256" cy="150" r="56" fill="#C0851C" />
      <circle cx="236" cy="140" r="11" fill="#ffffff" />
      <circle cx="276" cy="140" r="11" fill="#ffffff" />
      <path d="M226 100l-30-50M286 100l30-50" stroke="#C0851C" strokeWidth="16" strokeLinecap="round" />
    </svg>
  );
}
