// Reads a QR code drawn by qrcodejs back from its PNG data address.
import jsQR from "jsqr";
import { PNG } from "pngjs";

// qrcodejs draws no quiet zone, so a white margin goes round it before decoding.
export function decodeQrDataUrl(dataUrl) {
  const png = PNG.sync.read(Buffer.from(dataUrl.split(",")[1], "base64"));
  const margin = 24;
  const width = png.width + 2 * margin;
  const height = png.height + 2 * margin;
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      const from = (y * png.width + x) * 4;
      const to = ((y + margin) * width + x + margin) * 4;
      for (let c = 0; c < 3; c++) data[to + c] = png.data[from + c];
    }
  }
  const code = jsQR(data, width, height);
  if (!code) throw new Error("no QR code could be read");
  return { bytes: Buffer.from(code.binaryData), size: [png.width, png.height] };
}
