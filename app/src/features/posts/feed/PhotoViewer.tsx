import { POST_MEDIA_BUCKET, useSignedUrls, type PostMediaRow } from "@velmora/api";
import { IconButton, Text, useI18n, useTheme } from "@velmora/ui";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { useEffect, useId, useRef } from "react";

/** One photo of a post at full size, with its neighbours a key or a press away. */
export function PhotoViewer({ photos, index, onIndex, onClose }: { photos: PostMediaRow[]; index: number; onIndex: (i: number) => void; onClose: () => void }) {
  const { tr, rtl } = useI18n();
  const theme = useTheme();
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const photo = photos[index];
  // the original is fetched only now, and only for the photo on screen
  const links = useSignedUrls(POST_MEDIA_BUCKET, photo ? [photo.storage_path] : []);
  const src = photo ? links.data?.[photo.storage_path] : undefined;
  const count = photos.length;
  const step = (d: number) => onIndex((index + d + count) % count);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    ref.current?.focus();
    return () => previous?.focus?.();
  }, []);

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") onClose();
    else if (count > 1 && (e.key === "ArrowRight" || e.key === "ArrowLeft")) step(e.key === "ArrowRight" !== rtl ? 1 : -1);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      className="velmora-fade-in"
      onClick={(e) => e.target === e.currentTarget && onClose()}
      style={{ position: "fixed", inset: 0, zIndex: 1000, background: "rgba(0,0,0,0.88)", display: "flex", flexDirection: "column" }}
    >
      <div ref={ref} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} onKeyDown={onKey} style={{ flex: 1, display: "flex", flexDirection: "column", outline: "none", minHeight: 0 }}>
        <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", padding: 12 }}>
          <Text id={titleId} variant="bodyStrong" style={{ color: "#FFFFFF" }}>
            {tr("Photo {n} of {count}", { n: String(index + 1), count: String(count) })}
          </Text>
          <IconButton icon={<X size={22} color={theme.colors.onPrimary} />} tone="primary" label={tr("Close")} onPress={onClose} />
        </div>
        <div style={{ flex: 1, minHeight: 0, display: "flex", alignItems: "center", justifyContent: "center", gap: 8, padding: "0 8px 16px" }}>
          {count > 1 ? <IconButton icon={rtl ? <ChevronRight size={22} color={theme.colors.onPrimary} /> : <ChevronLeft size={22} color={theme.colors.onPrimary} />} tone="primary" label={tr("Previous photo")} onPress={() => step(-1)} /> : null}
          <div style={{ flex: 1, minWidth: 0, height: "100%", display: "flex", alignItems: "center", justifyContent: "center" }}>
            {src ? <img src={src} alt={tr("Classroom photo")} style={{ maxWidth: "100%", maxHeight: "100%", objectFit: "contain" }} /> : null}
          </div>
          {count > 1 ? <IconButton icon={rtl ? <ChevronLeft size={22} color={theme.colors.onPrimary} /> : <ChevronRight size={22} color={theme.colors.onPrimary} />} tone="primary" label={tr("Next photo")} onPress={() => step(1)} /> : null}
        </div>
      </div>
    </div>
  );
}
