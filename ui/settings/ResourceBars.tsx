import { capacityLevel, usageFill } from "./resourcesModel";

/** A bar filled from the left to the percentage (clamped to 0..100) in the given colour. */
export function UsageBar({ percent, colour }: { percent: number | null | undefined; colour: string }) {
  const fill = usageFill(percent);
  return (
    <div className="usage-bar" role="meter" aria-valuenow={fill} aria-valuemin={0} aria-valuemax={100}>
      <div className="usage-bar-fill" style={{ width: `${fill}%`, background: colour }} />
    </div>
  );
}

/** The share of used worker slots: green, amber above 50 %, red above 80 %. */
export function CapacityBar({ used, total }: { used: number | null | undefined; total: number | null | undefined }) {
  const { percent, colour } = capacityLevel(used, total);
  return (
    <div className="capacity-bar" role="meter" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
      <div className="capacity-bar-fill" style={{ width: `${percent}%`, background: colour }} />
    </div>
  );
}
