// Ids are the server's choice. In a scope each is escaped ("%", the ":" that
// joins the parts, the "/" after a business mark, NUL), so no tuple of ids
// spells the scope of another tuple, and ids that hold them still work.
const SCOPE_SEPARATORS = /[%:/\u0000]/g;
const ESCAPED = /%(25|3A|2F|00)/g;

const escaped = (char) => `%${char.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`;

/** An id as one part of a scope. */
export const scopePart = (id) => String(id).replace(SCOPE_SEPARATORS, escaped);

/** The id a part of a scope stands for. */
export const idOfPart = (part) => part.replace(ESCAPED, (_, hex) => String.fromCharCode(Number.parseInt(hex, 16)));
