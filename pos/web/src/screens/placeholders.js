// Stand-ins for the screens still to come; each is named after its screen so
// the shell's work-area rules can be seen at work.
import { defineComponent, h } from 'vue';
import { translate } from '../texts/index.js';

function placeholder(name, titleKey) {
  return defineComponent({
    name,
    props: { mode: { type: String, default: '' }, inline: { type: Boolean, default: false } },
    setup: () => () => h('section', { class: 'screen-placeholder', 'data-screen': name }, [
      h('h2', translate(titleKey)),
      h('p', translate('screenComingSoon')),
    ]),
  });
}

export const OrdersWorkspace = placeholder('OrdersWorkspace', 'openOrders');
export const SalesWorkspace = placeholder('SalesWorkspace', 'sales');
export const RecoveryWorkspace = placeholder('RecoveryWorkspace', 'recovery');
