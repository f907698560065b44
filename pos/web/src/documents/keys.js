// Injection keys the renderer provides to the code blocks (QR, barcode) below it.
export const TEMPLATE_THEME = Symbol('TEMPLATE_THEME');
export const TEMPLATE_SURFACE = Symbol('TEMPLATE_SURFACE');
// { register(promise), thermalWidth, format, tokenOptions } shared by the blocks of one render.
export const TEMPLATE_RENDER = Symbol('TEMPLATE_RENDER');
