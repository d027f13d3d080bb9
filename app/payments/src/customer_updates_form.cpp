#include "app/payments/customer_updates_form.h"

#include "app/payments/process_transaction_form.h"

namespace a_PaymentFunctions {

KeyedCustomerEntries EntriesFromForm(const ProcessTransaction& f) {
  KeyedCustomerEntries e;
  e.company = f.CompanyName.Text();
  e.create_new_customer = f.CreateNewCustomer.Checked();
  e.new_cust_name = f.NewCustName.Text();
  e.customer_list = f.CustomerList.Text();
  e.update_billing_info = f.UpdateBillingInfo.Checked();
  e.use_vault = f.UseVault.Checked();
  e.cc_number = f.CCNumber.Text();
  e.exp_date = f.ExpDate.Text();
  e.billing_first_name = f.Billing_FirstName.Text();
  e.billing_last_name = f.Billing_LastName.Text();
  e.billing_company = f.Billing_Company.Text();
  e.billing_address1 = f.Billing_Address1.Text();
  e.billing_address2 = f.Billing_Address2.Text();
  e.billing_city = f.Billing_City.Text();
  e.billing_state = f.Billing_State.Text();
  e.billing_zip = f.Billing_Zip.Text();
  e.billing_country = f.Billing_Country.Text();
  e.billing_phone = f.Billing_Phone.Text();
  e.billing_email = f.Billing_EMail.Text();
  e.shipping_company = f.Shipping_Company.Text();
  e.shipping_address1 = f.Shipping_Address1.Text();
  e.shipping_address2 = f.Shipping_Address2.Text();
  e.shipping_city = f.Shipping_City.Text();
  e.shipping_state = f.Shipping_State.Text();
  e.shipping_zip = f.Shipping_Zip.Text();
  e.shipping_country = f.Shipping_Country.Text();
  e.payment_method = f.PaymentMethods.Text();
  return e;
}

void UpdateCustInfo(const ProcessTransaction& form) { UpdateCustInfo(EntriesFromForm(form)); }

void UpdateBilling(const ProcessTransaction& form) {
  UpdateBillingFor(form.build.gateway_kind, form.build.brand, EntriesFromForm(form));
}

}  // namespace a_PaymentFunctions
